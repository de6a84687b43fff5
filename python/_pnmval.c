/* _pnmval: the C half of the Python package pnmval, over libpnmval.
 *
 * The package's pnmval/__init__.py gives the public API; this module gives
 * it the library's entries, each run with the GIL released:
 *
 *   check_buffer(bytes_like, rules) -> Result    the memory entry, on the
 *                                                 object's own bytes
 *   check_path(path, rules) -> Result            the path entry, a FIFO
 *                                                 or terminal read here so
 *                                                 that Ctrl-C ends a wait
 *   check_fd(fd, rules) -> Result                the descriptor entry
 *   check(source, rules="standard") -> Result    pnmval.check itself: a
 *                                                 bytes-like object or a
 *                                                 path sent to its entry,
 *                                                 a file object to the
 *                                                 package's check_file
 *   Many(jobs, rules)                            the batch engine that
 *                                                 pnmval runs on, for
 *                                                 check_many (below)
 *   rules_from_name(name) -> int                 ValueError for a bad name
 *   Checker(rules, limits...)                    a checker, for input fed
 *                                                 in pieces (below)
 *   error_name(number) -> str                    the library's stable name
 *   signature_name(bytes_like) -> str | None     what other format the
 *                                                 bytes look like
 *
 * `rules` is the number that rules_from_name gives. A Result is built as
 * the package's Result type (a tuple subclass that _configure names), or
 * as a plain tuple of the same fields before _configure is called.
 *
 * The module has one state for each interpreter that imports it
 * (multi-phase initialisation): a subinterpreter's package configures its
 * own module, and its classes never reach another interpreter.
 *
 * Python code may run inside many calls made here (__fspath__, __index__,
 * a file object's methods, a destructor run by a decref): no reference
 * borrowed from a mutable container is held across such a call. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "_pnmval_read.h"
#include "engine/many.h"
#include "pnmval.h"

/* The fields of a Result, in order. */
enum {
  field_valid,
  field_error,
  field_message,
  field_line,
  field_format,
  field_width,
  field_height,
  field_max_value,
  field_values_expected,
  field_values_read,
  field_system_error,
  field_signature,
  field_message_bytes,
  field_count
};

/* The library's error kinds, as include/pnmval.h declares them: the build
 * writes pnmval_errors.h from the header, one PNMVAL_ERROR_KIND(NAME,
 * CONSTANT) a kind, NAME the constant without its PNMVAL_ or PNMVAL_ERROR_
 * prefix. */
static const struct {
  const char* name;
  pnmval_error number;
} error_kinds[] = {
#define PNMVAL_ERROR_KIND(name, constant) {name, constant},
#include "pnmval_errors.h"
#undef PNMVAL_ERROR_KIND
};
#define ERROR_KIND_COUNT ((Py_ssize_t)(sizeof error_kinds / sizeof error_kinds[0]))

typedef pnmval_python_state module_state;

static module_state* state_of(PyObject* module) { return pnmval_python_state_of(module); }

/* An int, or None when the library says "not read" (`missing`). */
static PyObject* int_or_none(long long value, long long missing) {
  if (value == missing) {
    Py_RETURN_NONE;
  }
  return PyLong_FromLongLong(value);
}

static PyObject* error_object(PyObject* members, pnmval_error error) {
  long const number = (long)error;
  if (members != NULL && number >= 0 && number < PyTuple_GET_SIZE(members)) {
    PyObject* member = PyTuple_GET_ITEM(members, number);
    Py_INCREF(member);
    return member;
  }
  return PyLong_FromLong(number);
}

/* What the bytes a check started with look like (pnmval_signature_name),
 * asked only for a check that the magic number or the first line ended:
 * None for any other result, or when no bytes are known (head NULL). */
static PyObject* signature_object(const pnmval_result* result, const void* head, size_t head_size) {
  int const refused_at_start =
      !result->valid && result->format == 0 &&
      (result->error == PNMVAL_ERROR_MAGIC_NUMBER || result->error == PNMVAL_ERROR_LINE_TOO_LONG ||
       result->error == PNMVAL_ERROR_FIELD_MISSING);
  const char* const name = refused_at_start && head != NULL ? pnmval_signature_name(head, head_size) : NULL;
  if (name == NULL) {
    Py_RETURN_NONE;
  }
  return PyUnicode_FromString(name);
}

/* The Result for `result`, of a check whose input began with the
 * `head_size` bytes at `head` (NULL when unknown); NULL with an exception
 * set when an object cannot be made. The type and the members are held for
 * the while: an allocation may collect garbage, whose destructors may call
 * _configure. */
static PyObject* make_result(PyObject* module, const pnmval_result* result, const void* head, size_t head_size) {
  module_state* const state = state_of(module);
  PyTypeObject* type = state->result_type;
  PyObject* members = state->error_members;
  Py_XINCREF(type);
  Py_XINCREF(members);
  PyObject* tuple = type != NULL ? type->tp_alloc(type, field_count) : PyTuple_New(field_count);
  if (tuple == NULL) {
    Py_XDECREF(type);
    Py_XDECREF(members);
    return NULL;
  }
  PyObject* fields[field_count];
  fields[field_valid] = PyBool_FromLong(result->valid);
  fields[field_error] = error_object(members, result->error);
  /* Bytes that are not UTF-8 (a byte of the input that the message quotes,
   * a file name) are written as \xHH, so that the message can be written
   * anywhere text goes; message_bytes keeps the library's bytes. */
  fields[field_message] = PyUnicode_DecodeUTF8(result->message, (Py_ssize_t)result->message_length, "backslashreplace");
  fields[field_line] = int_or_none(result->line, -1);
  fields[field_format] = int_or_none(result->format, 0);
  fields[field_width] = int_or_none(result->width, -1);
  fields[field_height] = int_or_none(result->height, -1);
  fields[field_max_value] = int_or_none(result->max_value, -1);
  fields[field_values_expected] = PyLong_FromUnsignedLongLong(result->values_expected);
  fields[field_values_read] = PyLong_FromUnsignedLongLong(result->values_read);
  fields[field_system_error] = PyLong_FromLong(result->system_error);
  fields[field_signature] = signature_object(result, head, head_size);
  fields[field_message_bytes] = PyBytes_FromStringAndSize(result->message, (Py_ssize_t)result->message_length);
  Py_XDECREF(type);
  Py_XDECREF(members);
  int failed = 0;
  for (int i = 0; i < field_count; ++i) {
    if (fields[i] == NULL) {
      failed = 1;
    } else {
      PyTuple_SET_ITEM(tuple, i, fields[i]);
    }
  }
  if (failed) {
    Py_DECREF(tuple);
    return NULL;
  }
  return tuple;
}

PyObject* pnmval_python_result(PyObject* module, const pnmval_result* result, const void* head, size_t head_size) {
  return make_result(module, result, head, head_size);
}

/* Exactly `wanted` positional arguments. */
static int positional(const char* name, Py_ssize_t given, Py_ssize_t wanted) {
  if (given != wanted) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, wanted, given);
    return 0;
  }
  return 1;
}

/* The rules number, as the package passes it. */
static int rules_argument(PyObject* object, pnmval_rules* rules) {
  long const number = PyLong_AsLong(object);
  if (number == -1 && PyErr_Occurred()) {
    return 0;
  }
  if (number < INT_MIN || number > INT_MAX || strcmp(pnmval_rules_name((pnmval_rules)(int)number), "unknown") == 0) {
    PyErr_Format(PyExc_ValueError, "unknown rules number %ld", number);
    return 0;
  }
  *rules = (pnmval_rules)number;
  return 1;
}

int pnmval_python_rules_of_name(PyObject* module, PyObject* name, pnmval_rules* rules) {
  if (name == NULL) {
    *rules = PNMVAL_RULES_STANDARD;
    return 1;
  }
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "rules must be a str, not '%.200s'", Py_TYPE(name)->tp_name);
    return 0;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == NULL) {
    PyErr_Clear(); /* a lone surrogate: no name of the library's */
  } else if ((size_t)size == strlen(text) && pnmval_rules_from_name(text, rules)) {
    return 1;
  }
  /* Held: the name's repr may run Python code. */
  PyObject* names = state_of(module)->rules_names;
  Py_INCREF(names);
  PyErr_Format(PyExc_ValueError, "unknown rules %R: %U", name, names);
  Py_DECREF(names);
  return 0;
}

static PyObject* check_buffer_object(PyObject* module, PyObject* source, pnmval_rules rules) {
  Py_buffer view;
  if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) != 0) {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "a C-contiguous bytes-like object is required, not this '%.200s'",
                   Py_TYPE(source)->tp_name);
    }
    return NULL;
  }
  pnmval_result result;
  PyThreadState* thread = PyEval_SaveThread();
  pnmval_check_memory(view.buf, (size_t)view.len, rules, &result);
  PyEval_RestoreThread(thread);
  PyObject* made = make_result(module, &result, view.buf, (size_t)view.len);
  PyBuffer_Release(&view);
  return made;
}

/* The first bytes of the file at `offset`, for its signature: how many were
 * read (0 when none could be). */
static size_t read_head(int fd, off_t offset, unsigned char head[PNMVAL_SIGNATURE_SIZE]) {
  if (offset < 0) {
    return 0;
  }
  ssize_t got;
  do {
    got = pread(fd, head, PNMVAL_SIGNATURE_SIZE, offset);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? (size_t)got : 0;
}

/* Waits, without the GIL, until `fd` has bytes to read or its end: 1; 0
 * when the signal handlers raised (their exception set). Every tenth of a
 * second, and at once when a signal cuts the wait short, the handlers run,
 * so that Ctrl-C ends a wait on a writer that stalls. */
static int wait_readable(int fd) {
  for (;;) {
    struct pollfd ready = {.fd = fd, .events = POLLIN};
    int answered;
    Py_BEGIN_ALLOW_THREADS answered = poll(&ready, 1, 100);
    Py_END_ALLOW_THREADS if (answered > 0) { return 1; }
    if (PyErr_CheckSignals() != 0) {
      return 0;
    }
  }
}

/* The checker of a stream check: a new one each time, for a stream is
 * rare beside files. */
static pnmval_checker* stream_checker(pnmval_rules rules) {
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  options.rules = rules;
  return pnmval_checker_new(&options);
}

/* A FIFO, a terminal, a socket, or any file whose reads may wait for a
 * writer, opened with O_NONBLOCK: read here in pieces fed to a checker, each
 * read made once poll says there is something, so that the waits are
 * interruptible and no byte read is lost to a signal whose handler returns.
 * Reads stop once the image is decided, as the library's descriptor entry
 * stops. */
static PyObject* check_stream(PyObject* module, int fd, pnmval_rules rules) {
  enum { piece_size = 65536 };
  pnmval_checker* const checker = stream_checker(rules);
  unsigned char* const piece = PyMem_Malloc(piece_size);
  if (checker == NULL || piece == NULL) {
    pnmval_checker_free(checker);
    PyMem_Free(piece);
    return PyErr_NoMemory();
  }
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  size_t head_size = 0;
  pnmval_result result;
  PyObject* made = NULL;
  for (;;) {
    ssize_t got;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS got = read(fd, piece, piece_size);
    error = errno;
    Py_END_ALLOW_THREADS if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
      if (error == EINTR ? PyErr_CheckSignals() != 0 : !wait_readable(fd)) {
        break;
      }
      continue;
    }
    if (got < 0) {
      /* "Read error: REASON", worded by the library. */
      pnmval_checker_fail_read(checker, error, &result);
      made = make_result(module, &result, head, head_size);
      break;
    }
    if (got == 0) {
      pnmval_checker_finish(checker, &result);
      made = make_result(module, &result, head, head_size);
      break;
    }
    if (head_size < sizeof head) {
      size_t const more = (size_t)got < sizeof head - head_size ? (size_t)got : sizeof head - head_size;
      memcpy(head + head_size, piece, more);
      head_size += more;
    }
    size_t used = 0;
    pnmval_feed_state state;
    Py_BEGIN_ALLOW_THREADS state = pnmval_checker_feed(checker, piece, (size_t)got, &used, &result);
    Py_END_ALLOW_THREADS if (state == PNMVAL_DECIDED) {
      made = make_result(module, &result, head, head_size);
      break;
    }
  }
  pnmval_checker_free(checker);
  PyMem_Free(piece);
  return made;
}

/* Whether a file of this type may make a read wait for a writer. */
static int may_wait(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode); }

/* The path entry, made interruptible: the file is opened here, again after
 * a signal whose handler returns (a FIFO's open waits for a writer); a
 * regular file, a directory or a block device, whose reads never wait,
 * goes to the library's descriptor entry, anything else to check_stream,
 * made non-blocking (the open file is this call's own). A name that cannot
 * be opened goes to the library's path entry, which words why. */
static PyObject* check_path_object(PyObject* module, PyObject* path, pnmval_rules rules) {
  PyObject* name = NULL;
  if (!PyUnicode_FSConverter(path, &name)) {
    return NULL;
  }
  const char* const text = PyBytes_AS_STRING(name);
  pnmval_result result;
  int fd = -1;
  for (;;) {
    int error = 0;
    Py_BEGIN_ALLOW_THREADS fd = open(text, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    error = errno;
    Py_END_ALLOW_THREADS if (fd >= 0 || error != EINTR) { break; }
    if (PyErr_CheckSignals() != 0) {
      Py_DECREF(name);
      return NULL;
    }
  }
  if (fd < 0) {
    Py_BEGIN_ALLOW_THREADS pnmval_check_path(text, rules, &result);
    Py_END_ALLOW_THREADS Py_DECREF(name);
    return make_result(module, &result, NULL, 0);
  }
  Py_DECREF(name);
  struct stat status;
  PyObject* made = NULL;
  if (fstat(fd, &status) == 0 && may_wait(status.st_mode)) {
    int const flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
      (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    made = check_stream(module, fd, rules);
  } else {
    unsigned char head[PNMVAL_SIGNATURE_SIZE];
    size_t head_size = 0;
    Py_BEGIN_ALLOW_THREADS pnmval_check_fd(fd, rules, &result);
    if (!result.valid && result.format == 0) {
      head_size = read_head(fd, 0, head);
    }
    Py_END_ALLOW_THREADS made = make_result(module, &result, head, head_size);
  }
  close(fd);
  return made;
}

static PyObject* check_descriptor(PyObject* module, int fd, pnmval_rules rules) {
  pnmval_result result;
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  size_t head_size = 0;
  PyThreadState* thread = PyEval_SaveThread();
  off_t const start = lseek(fd, 0, SEEK_CUR);
  pnmval_check_fd(fd, rules, &result);
  if (!result.valid && result.format == 0) {
    head_size = read_head(fd, start, head);
  }
  PyEval_RestoreThread(thread);
  return make_result(module, &result, head, head_size);
}

PyDoc_STRVAR(check_buffer_doc,
             "check_buffer(data, rules, /)\n--\n\n"
             "Checks the bytes of a C-contiguous bytes-like object where they are,\n"
             "with the GIL released and the buffer held.");

static PyObject* check_buffer(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  pnmval_rules rules;
  if (!positional("check_buffer", nargs, 2) || !rules_argument(args[1], &rules)) {
    return NULL;
  }
  if (PyUnicode_Check(args[0]) || !PyObject_CheckBuffer(args[0])) {
    PyErr_Format(PyExc_TypeError, "a bytes-like object is required, not '%.200s'", Py_TYPE(args[0])->tp_name);
    return NULL;
  }
  return check_buffer_object(module, args[0], rules);
}

PyDoc_STRVAR(check_path_doc,
             "check_path(path, rules, /)\n--\n\n"
             "Opens and checks the file at a str, bytes or os.PathLike path, with the\n"
             "GIL released. A file that cannot be opened is a result.");

static PyObject* check_path(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  pnmval_rules rules;
  if (!positional("check_path", nargs, 2) || !rules_argument(args[1], &rules)) {
    return NULL;
  }
  return check_path_object(module, args[0], rules);
}

PyDoc_STRVAR(check_fd_doc,
             "check_fd(fd, rules, /)\n--\n\n"
             "Checks the image read from a file descriptor at its current position,\n"
             "with the GIL released. The descriptor stays open.");

static PyObject* check_fd(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  pnmval_rules rules;
  if (!positional("check_fd", nargs, 2) || !rules_argument(args[1], &rules)) {
    return NULL;
  }
  if (!PyLong_Check(args[0])) {
    PyErr_Format(PyExc_TypeError, "a file descriptor must be an int, not '%.200s'", Py_TYPE(args[0])->tp_name);
    return NULL;
  }
  int const fd = PyObject_AsFileDescriptor(args[0]);
  if (fd < 0) {
    return NULL;
  }
  return check_descriptor(module, fd, rules);
}

PyDoc_STRVAR(check_doc,
             "check(source, rules='standard')\n--\n\n"
             "Checks one image and returns its Result.\n\n"
             "`source` is one of:\n\n"
             "- a bytes-like object (bytes, bytearray, memoryview, mmap, array, ...),\n"
             "  C-contiguous: the image is its bytes, checked where they are (the\n"
             "  buffer is held, not copied, while the GIL is released);\n"
             "- a path, str or os.PathLike: the file is opened and checked as\n"
             "  check_path does (bytes are data here: use check_path for a path held\n"
             "  as bytes);\n"
             "- a binary file object (open(..., 'rb'), a socket's makefile('rb'),\n"
             "  io.BytesIO, anything with readinto or read): the image is read from\n"
             "  the object's position, as Checker.check reads it, and the object is\n"
             "  left right after the image, so that the next check reads the next\n"
             "  image. A closed file raises ValueError, a text file TypeError.\n\n"
             "`rules` is 'standard', 'accept-zero' or 'long-lines' (ValueError for\n"
             "any other name). TypeError for any other kind of source. A file that\n"
             "cannot be opened or read is a Result (Error.OPEN, Error.READ).");

static PyObject* check_source(PyObject* module, PyObject* source, PyObject* rules_name) {
  pnmval_rules rules;
  if (!pnmval_python_rules_of_name(module, rules_name, &rules)) {
    return NULL;
  }
  if (PyBytes_Check(source) || PyByteArray_Check(source) || PyMemoryView_Check(source)) {
    return check_buffer_object(module, source, rules);
  }
  if (PyUnicode_Check(source) || PyObject_HasAttrString(source, "__fspath__")) {
    return check_path_object(module, source, rules);
  }
  int const file = PyObject_HasAttrString(source, "fileno");
  if (!file && PyObject_CheckBuffer(source)) {
    return check_buffer_object(module, source, rules);
  }
  if (file || PyObject_HasAttrString(source, "readinto") || PyObject_HasAttrString(source, "read")) {
    /* Held: the package's function runs Python code, which may configure
     * the module again. */
    PyObject* check_file = state_of(module)->check_file;
    if (check_file == NULL) {
      PyErr_SetString(PyExc_RuntimeError, "the module is not configured");
      return NULL;
    }
    Py_INCREF(check_file);
    PyObject* made = PyObject_CallFunctionObjArgs(check_file, source, rules_name != NULL ? rules_name : Py_None, NULL);
    Py_DECREF(check_file);
    return made;
  }
  PyErr_Format(PyExc_TypeError, "source must be a bytes-like object, a path or a binary file, not '%.200s'",
               Py_TYPE(source)->tp_name);
  return NULL;
}

/* check's arguments are parsed as Argument Clinic parses them, with
 * _PyArg_UnpackKeywords: a call by position costs no parse, and one by
 * keyword no tuple or dict (PyArg_ParseTupleAndKeywords costs some 100 ns
 * a call more, 250 ns with rules= given). CPython 3.13 made that function
 * internal: there the public parse serves. */
#if PY_VERSION_HEX < 0x030D0000
#define CHECK_FLAGS (METH_FASTCALL | METH_KEYWORDS)
static PyObject* check(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* keyword_names) {
  static const char* const names[] = {"source", "rules", NULL};
  static _PyArg_Parser parser = {.keywords = names, .fname = "check"};
  PyObject* buffer[2];
  Py_ssize_t const given = nargs + (keyword_names != NULL ? PyTuple_GET_SIZE(keyword_names) : 0);
  args = _PyArg_UnpackKeywords(args, nargs, NULL, keyword_names, &parser, 1, 2, 0, buffer);
  if (args == NULL) {
    return NULL;
  }
  return check_source(module, args[0], given > 1 ? args[1] : NULL);
}
#else
#define CHECK_FLAGS (METH_VARARGS | METH_KEYWORDS)
static PyObject* check(PyObject* module, PyObject* args, PyObject* keywords) {
  static char* names[] = {"source", "rules", NULL};
  PyObject* source = NULL;
  PyObject* rules_name = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|O:check", names, &source, &rules_name)) {
    return NULL;
  }
  return check_source(module, source, rules_name);
}
#endif

PyDoc_STRVAR(signature_name_doc,
             "signature_name(data, /)\n--\n\n"
             "The name of the format whose signature a bytes-like object opens with\n"
             "('PNG', 'JPEG', ...: pnmval_signature_name), or None.");

static PyObject* signature_name(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
    return NULL;
  }
  const char* const name = pnmval_signature_name(view.len > 0 ? view.buf : "", (size_t)view.len);
  PyBuffer_Release(&view);
  if (name == NULL) {
    Py_RETURN_NONE;
  }
  return PyUnicode_FromString(name);
}

PyDoc_STRVAR(rules_from_name_doc,
             "rules_from_name(name, /)\n--\n\n"
             "The library's number for the rules of that name: 'standard',\n"
             "'accept-zero' or 'long-lines'. ValueError for any other str.");

static PyObject* rules_from_name(PyObject* module, PyObject* name) {
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  if (!pnmval_python_rules_of_name(module, name, &rules)) {
    return NULL;
  }
  return PyLong_FromLong((long)rules);
}

PyDoc_STRVAR(error_name_doc,
             "error_name(number, /)\n--\n\n"
             "The library's stable lowercase name of an error number ('ok',\n"
             "'line-too-long', ...), 'unknown' for any other number.");

static PyObject* error_name(PyObject* module, PyObject* number) {
  (void)module;
  long const value = PyLong_AsLong(number);
  if (value == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      return NULL;
    }
    PyErr_Clear();
    return PyUnicode_FromString("unknown");
  }
  if (value < INT_MIN || value > INT_MAX) {
    return PyUnicode_FromString("unknown");
  }
  return PyUnicode_FromString(pnmval_error_name((pnmval_error)(int)value));
}

PyDoc_STRVAR(cannot_open_message_doc,
             "cannot_open_message(name, /) -> bytes\n--\n\n"
             "The message of a file that cannot be opened, for the name (bytes)\n"
             "whole, as the library words it.");

static PyObject* cannot_open_message(PyObject* module, PyObject* name) {
  (void)module;
  if (!PyBytes_Check(name)) {
    PyErr_SetString(PyExc_TypeError, "name must be bytes");
    return NULL;
  }
  pnmval_result result;
  pnmval_result_init(&result);
  result.error = PNMVAL_ERROR_OPEN;
  const char* const text = PyBytes_AS_STRING(name);
  size_t const size = (size_t)PyBytes_GET_SIZE(name);
  size_t const length = pnmval_result_message(&result, text, size, NULL, 0);
  PyObject* const message = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)length);
  if (message == NULL) {
    return NULL;
  }
  /* Room for the NUL that pnmval_result_message ends with: the bytes
   * object's own. */
  pnmval_result_message(&result, text, size, PyBytes_AS_STRING(message), length + 1);
  return message;
}

PyDoc_STRVAR(folder_message_doc,
             "folder_message(error, errno, /) -> bytes\n--\n\n"
             "The message of a folder that cannot be opened (error 1) or read\n"
             "(error 2; errno EISDIR: a folder named where a file is checked),\n"
             "as the library words it.");

static PyObject* folder_message(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
  if (!positional("folder_message", nargs, 2)) {
    return NULL;
  }
  long numbers[2];
  for (int i = 0; i < 2; ++i) {
    numbers[i] = PyLong_AsLong(args[i]);
    if (numbers[i] == -1 && PyErr_Occurred()) {
      return NULL;
    }
    if (numbers[i] < INT_MIN || numbers[i] > INT_MAX) {
      PyErr_SetString(PyExc_OverflowError, "folder_message: a number out of range");
      return NULL;
    }
  }
  pnmval_result result;
  if (pnmval_folder_failure((pnmval_error)(int)numbers[0], (int)numbers[1], &result) == PNMVAL_ERROR_ARGUMENT) {
    PyErr_SetString(PyExc_ValueError, "error must be Error.OPEN or Error.READ");
    return NULL;
  }
  return PyBytes_FromStringAndSize(result.message, (Py_ssize_t)result.message_length);
}

PyDoc_STRVAR(configure_doc,
             "_configure(result_type, error_members, check_file, invalid_image, /)\n--\n\n"
             "Names the tuple subclass that results are made as, the tuple of\n"
             "Error members indexed by number, the function that check() sends\n"
             "a file object to, check_file(file, rules_or_None), and the exception\n"
             "that read() raises, invalid_image(result, image). Called once by the\n"
             "package.");

static PyObject* configure(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!positional("_configure", nargs, 4)) {
    return NULL;
  }
  PyObject* type = args[0];
  PyObject* members = args[1];
  PyObject* check_file = args[2];
  PyObject* invalid_image = args[3];
  if (!PyCallable_Check(check_file)) {
    PyErr_SetString(PyExc_TypeError, "check_file must be callable");
    return NULL;
  }
  if (!PyExceptionClass_Check(invalid_image)) {
    PyErr_SetString(PyExc_TypeError, "invalid_image must be an exception class");
    return NULL;
  }
  /* A subclass of tuple with nothing of its own in its instances, as a
   * named tuple is: tp_alloc then makes one as it makes a tuple. */
  if (!PyType_Check(type) || !PyType_IsSubtype((PyTypeObject*)type, &PyTuple_Type) ||
      ((PyTypeObject*)type)->tp_basicsize != PyTuple_Type.tp_basicsize ||
      ((PyTypeObject*)type)->tp_itemsize != PyTuple_Type.tp_itemsize || ((PyTypeObject*)type)->tp_dictoffset != 0) {
    PyErr_SetString(PyExc_TypeError, "result_type must be a tuple subclass with __slots__ = ()");
    return NULL;
  }
  if (!PyTuple_CheckExact(members) || PyTuple_GET_SIZE(members) != ERROR_KIND_COUNT) {
    PyErr_Format(PyExc_TypeError, "error_members must be a tuple of %zd members", ERROR_KIND_COUNT);
    return NULL;
  }
  module_state* const state = state_of(module);
  Py_INCREF(type);
  Py_INCREF(members);
  Py_XSETREF(state->result_type, (PyTypeObject*)type);
  Py_XSETREF(state->error_members, members);
  Py_XSETREF(state->check_file, Py_NewRef(check_file));
  Py_XSETREF(state->invalid_image, Py_NewRef(invalid_image));
  Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"check_buffer", (PyCFunction)(void (*)(void))check_buffer, METH_FASTCALL, check_buffer_doc},
    {"check_path", (PyCFunction)(void (*)(void))check_path, METH_FASTCALL, check_path_doc},
    {"check_fd", (PyCFunction)(void (*)(void))check_fd, METH_FASTCALL, check_fd_doc},
    {"check", (PyCFunction)(void (*)(void))check, CHECK_FLAGS, check_doc},
    {"rules_from_name", rules_from_name, METH_O, rules_from_name_doc},
    {"signature_name", signature_name, METH_O, signature_name_doc},
    {"error_name", error_name, METH_O, error_name_doc},
    {"cannot_open_message", cannot_open_message, METH_O, cannot_open_message_doc},
    {"folder_message", (PyCFunction)(void (*)(void))folder_message, METH_FASTCALL, folder_message_doc},
    {"_configure", (PyCFunction)(void (*)(void))configure, METH_FASTCALL, configure_doc},
    {NULL, NULL, 0, NULL},
};

/* ERRORS: the error kinds as (NAME, number) pairs, in the header's order,
 * which is that of their numbers: the package's Error enum is made of it. */
static int add_errors(PyObject* module) {
  PyObject* tuple = PyTuple_New(ERROR_KIND_COUNT);
  if (tuple == NULL) {
    return -1;
  }
  for (Py_ssize_t i = 0; i < ERROR_KIND_COUNT; ++i) {
    if ((Py_ssize_t)error_kinds[i].number != i) {
      Py_DECREF(tuple);
      PyErr_Format(PyExc_ImportError, "error %s is numbered %d, not %zd", error_kinds[i].name,
                   (int)error_kinds[i].number, i);
      return -1;
    }
    PyObject* pair = Py_BuildValue("(si)", error_kinds[i].name, (int)error_kinds[i].number);
    if (pair == NULL) {
      Py_DECREF(tuple);
      return -1;
    }
    PyTuple_SET_ITEM(tuple, i, pair);
  }
  return PyModule_AddObject(module, "ERRORS", tuple) == 0 ? 0 : (Py_DECREF(tuple), -1);
}

/* RULES: the rules' names, by number; and the state's wording of them. */
static int add_rules(PyObject* module) {
  PyObject* names = PyList_New(0);
  if (names == NULL) {
    return -1;
  }
  for (int number = 0;; ++number) {
    const char* name = pnmval_rules_name((pnmval_rules)number);
    if (strcmp(name, "unknown") == 0) {
      break;
    }
    PyObject* text = PyUnicode_FromString(name);
    if (text == NULL || PyList_Append(names, text) != 0) {
      Py_XDECREF(text);
      Py_DECREF(names);
      return -1;
    }
    Py_DECREF(text);
  }
  PyObject* tuple = PyList_AsTuple(names);
  Py_DECREF(names);
  if (tuple == NULL) {
    return -1;
  }
  /* 'a', 'b' or 'c' */
  Py_ssize_t const count = PyTuple_GET_SIZE(tuple);
  PyObject* wording = PyUnicode_FromString("");
  for (Py_ssize_t i = 0; wording != NULL && i < count; ++i) {
    const char* separator = i == 0 ? "" : i + 1 == count ? " or " : ", ";
    PyObject* longer = PyUnicode_FromFormat("%U%s%R", wording, separator, PyTuple_GET_ITEM(tuple, i));
    Py_SETREF(wording, longer);
  }
  if (wording == NULL) {
    Py_DECREF(tuple);
    return -1;
  }
  state_of(module)->rules_names = wording;
  return PyModule_AddObject(module, "RULES", tuple) == 0 ? 0 : (Py_DECREF(tuple), -1);
}

/* ---- Checker: libpnmval's checker, for input fed in pieces ------------------
 *
 *   Checker(rules, max_width, max_height, max_values, max_raster_bytes)
 *   checker.feed(bytes_like) -> None | (Result, used)
 *   checker.finish() -> Result
 *   checker.reset() -> None
 *   checker.decode(flags or None) -> None
 *   checker.take_image() -> Image | None
 *
 * The package's pnmval.Checker wraps it (keywords, rules by name, check on a
 * file object). A feed releases the GIL for a piece of 4 KiB or more; the
 * checker is one thread's at a time, so a call made while another runs on
 * the same checker raises RuntimeError.
 *
 * decode(flags) makes each image fed from then on decoded as it is checked,
 * with the output flags (OUTPUT_PBM_WHITE_255 or 0), into pixels allocated
 * from its header (pnmval_python_prepare); decode(None) makes the checker
 * only check again. Either gives up a fed image in progress, so it is
 * refused (RuntimeError) while one is. The feed or finish that decides an
 * image keeps its Image (None when its header was not read whole), which
 * take_image() hands out once. */

static struct PyModuleDef module_definition;

/* The module whose Checker type `self` is of (or a subclass of it, as the
 * package's pnmval.Checker is); NULL with an exception set when none. */
static PyObject* module_of(PyObject* self) {
#if PY_VERSION_HEX >= 0x030B0000
  return PyType_GetModuleByDef(Py_TYPE(self), &module_definition);
#else
  PyObject* const mro = Py_TYPE(self)->tp_mro;
  for (Py_ssize_t i = 0; mro != NULL && i < PyTuple_GET_SIZE(mro); ++i) {
    PyTypeObject* const type = (PyTypeObject*)PyTuple_GET_ITEM(mro, i);
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
      PyObject* const module = PyType_GetModule(type);
      if (module != NULL && PyModule_GetDef(module) == &module_definition) {
        return module;
      }
      PyErr_Clear();
    }
  }
  PyErr_SetString(PyExc_TypeError, "not a checker of the module _pnmval");
  return NULL;
#endif
}

typedef struct {
  PyObject_HEAD pnmval_checker* checker;
  /* A call is running on it (with the GIL released). */
  int busy;
  /* The first bytes fed of the image in progress, for its signature. */
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  size_t head_size;
  /* Decoding: the output the checker writes to, set while `decoding`,
   * the pixels of the image in progress, and the Image of the last image
   * decided, until taken (NULL: none). */
  int decoding;
  pnmval_output output;
  pnmval_python_pixels pixels;
  PyObject* decoded;
} checker_object;

/* Drops what the checker decoded and did not hand out. */
static void drop_decoded(checker_object* object) {
  PyMem_RawFree(object->pixels.pixels);
  object->pixels.pixels = NULL;
  object->pixels.no_memory = 0;
  Py_CLEAR(object->decoded);
}

/* After a decision: keeps the image decoded, when the checker decodes.
 * 0, or -1 with an exception set (MemoryError for pixels that could not be
 * had). */
static int keep_decoded(PyObject* module, checker_object* object, const pnmval_result* result) {
  if (!object->decoding) {
    return 0;
  }
  Py_CLEAR(object->decoded);
  if (object->pixels.no_memory) {
    drop_decoded(object);
    PyErr_NoMemory();
    return -1;
  }
  object->decoded = pnmval_python_image(module, &object->pixels, &object->output.image, result);
  object->output.pixels = NULL;
  object->output.capacity = 0;
  return object->decoded != NULL ? 0 : -1;
}

static int checker_init(PyObject* self, PyObject* args, PyObject* keywords) {
  checker_object* const object = (checker_object*)self;
  int rules = 0;
  PyObject* given[4] = {NULL, NULL, NULL, NULL};
  unsigned long long limits[4] = {0, 0, 0, 0};
  static char* names[] = {"rules", "max_width", "max_height", "max_values", "max_raster_bytes", NULL};
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "|iOOOO:Checker", names, &rules, &given[0], &given[1], &given[2],
                                   &given[3])) {
    return -1;
  }
  /* Each limit an int from 0 to 2**64 - 1: ValueError below, OverflowError
   * above, never a number cut to its low bits. */
  for (int i = 0; i < 4; ++i) {
    if (given[i] == NULL) {
      continue;
    }
    PyObject* number = PyNumber_Index(given[i]);
    if (number == NULL) {
      return -1;
    }
    int overflow = 0;
    long long const small = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (overflow < 0 || (overflow == 0 && small < 0)) {
      PyErr_Format(PyExc_ValueError, "%s must be 0 (no limit) or more, not %R", names[i + 1], number);
      Py_DECREF(number);
      return -1;
    }
    limits[i] = PyLong_AsUnsignedLongLong(number);
    Py_DECREF(number);
    if (limits[i] == (unsigned long long)-1 && PyErr_Occurred()) {
      PyErr_Format(PyExc_OverflowError, "%s must be at most 2**64 - 1", names[i + 1]);
      return -1;
    }
  }
  if (object->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the checker is in use by another thread");
    return -1;
  }
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  if (strcmp(pnmval_rules_name((pnmval_rules)rules), "unknown") == 0) {
    PyErr_Format(PyExc_ValueError, "unknown rules number %d", rules);
    return -1;
  }
  options.rules = (pnmval_rules)rules;
  options.max_width = limits[0];
  options.max_height = limits[1];
  options.max_values = limits[2];
  options.max_raster_bytes = limits[3];
  pnmval_checker* const made = pnmval_checker_new(&options);
  if (made == NULL) {
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  pnmval_checker_free(object->checker);
  object->checker = made;
  object->head_size = 0;
  object->decoding = 0;
  drop_decoded(object);
  return 0;
}

static void checker_dealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  pnmval_checker_free(((checker_object*)self)->checker);
  drop_decoded((checker_object*)self);
  type->tp_free(self);
  Py_DECREF(type);
}

/* The checker, marked busy; NULL with an exception when it is made badly or
 * another thread's call runs on it. */
static pnmval_checker* take_checker(PyObject* self) {
  checker_object* const object = (checker_object*)self;
  if (object->checker == NULL) {
    PyErr_SetString(PyExc_ValueError, "the checker was not initialised");
    return NULL;
  }
  if (object->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the checker is in use by another thread");
    return NULL;
  }
  object->busy = 1;
  return object->checker;
}

static PyObject* checker_feed(PyObject* self, PyObject* data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
    return NULL;
  }
  pnmval_checker* const checker = take_checker(self);
  if (checker == NULL) {
    PyBuffer_Release(&view);
    return NULL;
  }
  pnmval_result result;
  size_t used = 0;
  pnmval_feed_state state;
  /* An empty view may have no address. */
  const void* bytes = view.len > 0 ? view.buf : "";
  checker_object* const object = (checker_object*)self;
  if (object->head_size < sizeof object->head) {
    size_t const room = sizeof object->head - object->head_size;
    size_t const more = (size_t)view.len < room ? (size_t)view.len : room;
    memcpy(object->head + object->head_size, bytes, more);
    object->head_size += more;
  }
  if (view.len >= 4096) {
    Py_BEGIN_ALLOW_THREADS state = pnmval_checker_feed(checker, bytes, (size_t)view.len, &used, &result);
    Py_END_ALLOW_THREADS
  } else {
    state = pnmval_checker_feed(checker, bytes, (size_t)view.len, &used, &result);
  }
  ((checker_object*)self)->busy = 0;
  PyBuffer_Release(&view);
  if (state == PNMVAL_NEED_MORE) {
    Py_RETURN_NONE;
  }
  PyObject* const module = module_of(self);
  PyObject* made = module != NULL && keep_decoded(module, object, &result) == 0
                       ? make_result(module, &result, object->head, object->head_size)
                       : NULL;
  object->head_size = 0; /* the next feed starts the next image */
  if (made == NULL) {
    return NULL;
  }
  return Py_BuildValue("(Nn)", made, (Py_ssize_t)used);
}

static PyObject* checker_finish(PyObject* self, PyObject* unused) {
  (void)unused;
  pnmval_checker* const checker = take_checker(self);
  if (checker == NULL) {
    return NULL;
  }
  pnmval_result result;
  pnmval_checker_finish(checker, &result);
  checker_object* const object = (checker_object*)self;
  object->busy = 0;
  PyObject* const module = module_of(self);
  PyObject* made = module != NULL && keep_decoded(module, object, &result) == 0
                       ? make_result(module, &result, object->head, object->head_size)
                       : NULL;
  object->head_size = 0;
  return made;
}

static PyObject* checker_reset(PyObject* self, PyObject* unused) {
  (void)unused;
  pnmval_checker* const checker = take_checker(self);
  if (checker == NULL) {
    return NULL;
  }
  pnmval_checker_reset(checker);
  ((checker_object*)self)->busy = 0;
  ((checker_object*)self)->head_size = 0;
  drop_decoded((checker_object*)self);
  Py_RETURN_NONE;
}

static PyObject* checker_decode(PyObject* self, PyObject* flags) {
  unsigned long number = 0;
  if (flags != Py_None) {
    number = PyLong_AsUnsignedLong(flags);
    if (number == (unsigned long)-1 && PyErr_Occurred()) {
      return NULL;
    }
  }
  checker_object* const object = (checker_object*)self;
  if (object->head_size > 0) {
    PyErr_SetString(PyExc_RuntimeError,
                    "an image fed is in progress: finish it, or reset the checker, before decoding is changed");
    return NULL;
  }
  pnmval_checker* const checker = take_checker(self);
  if (checker == NULL) {
    return NULL;
  }
  drop_decoded(object);
  object->decoding = flags != Py_None;
  if (object->decoding) {
    pnmval_output_init(&object->output, NULL, 0, 0);
    object->output.flags = (unsigned)number;
    object->output.prepare = pnmval_python_prepare;
    object->output.context = &object->pixels;
  }
  pnmval_checker_set_output(checker, object->decoding ? &object->output : NULL);
  object->busy = 0;
  Py_RETURN_NONE;
}

static PyObject* checker_take_image(PyObject* self, PyObject* unused) {
  (void)unused;
  checker_object* const object = (checker_object*)self;
  PyObject* const image = object->decoded != NULL ? object->decoded : Py_None;
  object->decoded = NULL;
  if (image == Py_None) {
    Py_INCREF(image);
  }
  return image;
}

static PyMethodDef checker_methods[] = {
    {"feed", checker_feed, METH_O, "feed(bytes_like, /) -> None | (Result, used)"},
    {"finish", checker_finish, METH_NOARGS, "finish() -> Result"},
    {"reset", checker_reset, METH_NOARGS, "reset() -> None"},
    {"decode", checker_decode, METH_O, "decode(flags or None, /) -> None"},
    {"take_image", checker_take_image, METH_NOARGS, "take_image() -> Image | None"},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot checker_slots[] = {
    {Py_tp_init, (void*)(uintptr_t)checker_init},
    {Py_tp_dealloc, (void*)(uintptr_t)checker_dealloc},
    {Py_tp_methods, checker_methods},
    {Py_tp_doc, "Checker(rules=0, max_width=0, max_height=0, max_values=0, max_raster_bytes=0)"},
    {0, NULL},
};

static PyType_Spec checker_spec = {
    .name = "pnmval._pnmval.Checker",
    .basicsize = sizeof(checker_object),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .slots = checker_slots,
};

static int add_checker(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &checker_spec, NULL);
  if (type == NULL) {
    return -1;
  }
  return PyModule_AddObject(module, "Checker", type) == 0 ? 0 : (Py_DECREF(type), -1);
}

/* ---- Many: check_many's engine.
 *
 *   Many(jobs, rules)      RuntimeError when PNMVAL_READ asks for a way of
 *                          reading that cannot be had, MemoryError when
 *                          the engine's window cannot be had
 *   fill(iterator) -> bool draws paths into the window while it has room;
 *                          True once the iterator has ended or raised (what
 *                          it raised, or a path's conversion, is kept for
 *                          failure())
 *   take() -> list         the results that are done, in order, at least
 *                          one unless every result has been taken ([]);
 *                          waits without the GIL
 *   failure()              the exception that ended the paths, or None
 *   close()                ends the run: paths not yet checked are not
 *
 * A path is converted as os.fsencode converts it, one at a time as it is
 * drawn: no reference to the caller's container is held. */

typedef struct {
  PyObject_HEAD pnmval_many* many;
  /* Where take() copies the results to, many_take_most of them. */
  pnmval_result* taken;
  /* A path converted but refused by a full window: added first next time. */
  PyObject* held;
  PyObject* failure;
  int ended;
  int busy;
} many_object;

/* The window's results taken at once: each is copied out of the slot it
 * frees, so the next names can go in while these become Results. */
enum { many_take_most = 1024 };

static PyObject* many_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
  unsigned int jobs = 1;
  int rules = 0;
  static char* names[] = {"jobs", "rules", NULL};
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "Ii:Many", names, &jobs, &rules)) {
    return NULL;
  }
  if (strcmp(pnmval_rules_name((pnmval_rules)rules), "unknown") == 0) {
    PyErr_Format(PyExc_ValueError, "unknown rules number %d", rules);
    return NULL;
  }
  many_object* const self = (many_object*)type->tp_alloc(type, 0);
  if (self == NULL) {
    return NULL;
  }
  self->taken = PyMem_Malloc(many_take_most * sizeof *self->taken);
  if (self->taken == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  char why[512] = "";
  PyThreadState* const thread = PyEval_SaveThread();
  self->many = pnmval_many_new(jobs, (pnmval_rules)rules, why, sizeof why);
  int const error = errno;
  PyEval_RestoreThread(thread);
  if (self->many == NULL) {
    if (error == ENOMEM) {
      PyErr_NoMemory();
    } else {
      PyErr_SetString(PyExc_RuntimeError, why);
    }
    Py_DECREF(self);
    return NULL;
  }
  return (PyObject*)self;
}

/* Ends the run, without the GIL: a check under way may take a while. */
static void many_end_run(many_object* self) {
  pnmval_many* const many = self->many;
  self->many = NULL;
  if (many != NULL) {
    Py_BEGIN_ALLOW_THREADS pnmval_many_free(many);
    Py_END_ALLOW_THREADS
  }
}

static int many_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(((many_object*)self)->held);
  Py_VISIT(((many_object*)self)->failure);
  return 0;
}

static int many_clear(PyObject* self) {
  Py_CLEAR(((many_object*)self)->held);
  Py_CLEAR(((many_object*)self)->failure);
  return 0;
}

static void many_dealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  many_end_run((many_object*)self);
  PyMem_Free(((many_object*)self)->taken);
  (void)many_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

/* The run, marked busy; NULL with an exception once closed, or while
 * another thread's call runs on it. */
static pnmval_many* take_many(many_object* self) {
  if (self->many == NULL) {
    PyErr_SetString(PyExc_ValueError, "the run is closed");
    return NULL;
  }
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the run is in use by another thread");
    return NULL;
  }
  self->busy = 1;
  return self->many;
}

static int many_add(pnmval_many* many, PyObject* name) {
  return pnmval_many_add(many, PyBytes_AS_STRING(name), (size_t)PyBytes_GET_SIZE(name));
}

/* An ASCII str without a NUL is its own encoding, as os.fsencode gives it
 * (every file system encoding Python takes keeps ASCII as it is): added from
 * its own bytes, with no bytes object made. -1 for any other path. */
static int many_add_ascii(pnmval_many* many, PyObject* path) {
  if (!PyUnicode_CheckExact(path) || !PyUnicode_IS_ASCII(path)) {
    return -1;
  }
  const char* const bytes = (const char*)PyUnicode_DATA(path);
  size_t const length = (size_t)PyUnicode_GET_LENGTH(path);
  if (memchr(bytes, '\0', length) != NULL) {
    return -1;
  }
  return pnmval_many_add(many, bytes, length);
}

/* Adds `path` (a new reference, taken): 1; 0 when the window is full, the
 * path then held as os.fsencode gives it; -1 with an exception when it
 * cannot be converted. */
static int many_add_path(many_object* self, pnmval_many* many, PyObject* path) {
  int const added = many_add_ascii(many, path);
  if (added == 1) {
    Py_DECREF(path);
    return 1;
  }
  PyObject* name = NULL;
  int const converted = PyUnicode_FSConverter(path, &name);
  Py_DECREF(path);
  if (!converted) {
    return -1;
  }
  if (added < 0 && many_add(many, name)) {
    Py_DECREF(name);
    return 1;
  }
  self->held = name;
  return 0;
}

static void many_end_paths(many_object* self, pnmval_many* many) {
  self->ended = 1;
  pnmval_many_end(many);
}

static PyObject* many_fill(PyObject* object, PyObject* iterator) {
  many_object* const self = (many_object*)object;
  if (self->ended) {
    Py_RETURN_TRUE;
  }
  if (!PyIter_Check(iterator)) {
    PyErr_SetString(PyExc_TypeError, "fill takes an iterator");
    return NULL;
  }
  pnmval_many* const many = take_many(self);
  if (many == NULL) {
    return NULL;
  }
  if (self->held != NULL) {
    if (!many_add(many, self->held)) {
      self->busy = 0;
      Py_RETURN_FALSE;
    }
    Py_CLEAR(self->held);
  }
  for (;;) {
    /* Python code runs here (the iterator's __next__, a path's __fspath__):
     * it may call this run, which is busy, or drop the last reference to
     * anything but `self`, which the caller holds. */
    PyObject* const path = PyIter_Next(iterator);
    if (path == NULL) {
      if (PyErr_Occurred()) {
        break;
      }
      many_end_paths(self, many);
      self->busy = 0;
      Py_RETURN_TRUE;
    }
    int const added = many_add_path(self, many, path);
    if (added < 0) {
      break;
    }
    if (added == 0) {
      self->busy = 0;
      Py_RETURN_FALSE;
    }
  }
  /* What ended the paths is raised after the results before it. */
  PyObject* type = NULL;
  PyObject* error = NULL;
  PyObject* traceback = NULL;
  PyErr_Fetch(&type, &error, &traceback);
  PyErr_NormalizeException(&type, &error, &traceback);
  if (error != NULL && traceback != NULL) {
    PyException_SetTraceback(error, traceback);
  }
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  Py_XSETREF(self->failure, error);
  many_end_paths(self, many);
  self->busy = 0;
  Py_RETURN_TRUE;
}

static PyObject* many_take(PyObject* object, PyObject* unused) {
  (void)unused;
  many_object* const self = (many_object*)object;
  PyObject* const module = module_of(object);
  if (module == NULL) {
    return NULL;
  }
  pnmval_many* const many = take_many(self);
  if (many == NULL) {
    return NULL;
  }
  pnmval_result* const results = self->taken;
  size_t count = 0;
  /* Back every tenth of a second for a signal: Ctrl-C ends a wait on a
   * stalled file. */
  while (count == 0 && !pnmval_many_drained(many)) {
    PyThreadState* const thread = PyEval_SaveThread();
    count = pnmval_many_take(many, results, many_take_most, 100);
    PyEval_RestoreThread(thread);
    if (count == 0 && PyErr_CheckSignals() != 0) {
      self->busy = 0;
      return NULL;
    }
  }
  self->busy = 0;
  PyObject* list = PyList_New((Py_ssize_t)count);
  for (size_t i = 0; list != NULL && i < count; ++i) {
    PyObject* const item = make_result(module, &results[i], NULL, 0);
    if (item == NULL) {
      Py_CLEAR(list);
      break;
    }
    PyList_SET_ITEM(list, (Py_ssize_t)i, item);
  }
  return list;
}

static PyObject* many_failure(PyObject* object, PyObject* unused) {
  (void)unused;
  PyObject* const failure = ((many_object*)object)->failure;
  return Py_NewRef(failure != NULL ? failure : Py_None);
}

static PyObject* many_close(PyObject* object, PyObject* unused) {
  (void)unused;
  many_object* const self = (many_object*)object;
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the run is in use by another thread");
    return NULL;
  }
  many_end_run(self);
  Py_RETURN_NONE;
}

static PyMethodDef many_methods[] = {
    {"fill", many_fill, METH_O, "fill(iterator, /) -> bool"},
    {"take", many_take, METH_NOARGS, "take() -> list[Result]"},
    {"failure", many_failure, METH_NOARGS, "failure() -> BaseException | None"},
    {"close", many_close, METH_NOARGS, "close() -> None"},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot many_slots[] = {
    {Py_tp_new, (void*)(uintptr_t)many_new},
    {Py_tp_dealloc, (void*)(uintptr_t)many_dealloc},
    {Py_tp_traverse, (void*)(uintptr_t)many_traverse},
    {Py_tp_clear, (void*)(uintptr_t)many_clear},
    {Py_tp_methods, many_methods},
    {Py_tp_doc, "Many(jobs, rules): check_many's run on the batch engine"},
    {0, NULL},
};

static PyType_Spec many_spec = {
    .name = "pnmval._pnmval.Many",
    .basicsize = sizeof(many_object),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = many_slots,
};

static int add_many(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &many_spec, NULL);
  if (type == NULL) {
    return -1;
  }
  if (PyModule_AddObject(module, "Many", type) != 0) {
    Py_DECREF(type);
    return -1;
  }
  return PyModule_AddIntConstant(module, "MANY_WINDOW", (long)pnmval_many_window()) == 0 &&
                 PyModule_AddIntConstant(module, "MANY_MOST_THREADS", (long)pnmval_many_most_threads()) == 0
             ? 0
             : -1;
}

static int execute(PyObject* module) {
  if (add_errors(module) != 0 || add_rules(module) != 0 || add_checker(module) != 0 || add_many(module) != 0 ||
      pnmval_python_add_read(module) != 0 ||
      PyModule_AddStringConstant(module, "LIBRARY_VERSION", pnmval_version_string()) != 0 ||
      PyModule_AddStringConstant(module, "HEADER_VERSION", PNMVAL_VERSION_STRING) != 0 ||
      PyModule_AddIntConstant(module, "MESSAGE_SIZE", PNMVAL_MESSAGE_SIZE) != 0 ||
      PyModule_AddIntConstant(module, "SIGNATURE_SIZE", PNMVAL_SIGNATURE_SIZE) != 0) {
    return -1;
  }
  return 0;
}

static int traverse(PyObject* module, visitproc visit, void* arg) { /* Py_VISIT names them so */
  module_state* const state = state_of(module);
  Py_VISIT(state->result_type);
  Py_VISIT(state->error_members);
  Py_VISIT(state->rules_names);
  Py_VISIT(state->check_file);
  Py_VISIT(state->invalid_image);
  Py_VISIT(state->image_type);
  return 0;
}

static int clear(PyObject* module) {
  module_state* const state = state_of(module);
  Py_CLEAR(state->result_type);
  Py_CLEAR(state->error_members);
  Py_CLEAR(state->rules_names);
  Py_CLEAR(state->check_file);
  Py_CLEAR(state->invalid_image);
  Py_CLEAR(state->image_type);
  return 0;
}

static void free_module(void* module) { (void)clear((PyObject*)module); }

/* The slot holds a function as a void*, which ISO C has no cast for: it goes
 * through an integer, as a POSIX system makes the two the same size. */
static PyModuleDef_Slot slots[] = {
    {Py_mod_exec, (void*)(uintptr_t)execute},
    {0, NULL},
};

PyDoc_STRVAR(module_doc, "The C half of pnmval: libpnmval's entries. Use the package pnmval.");

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,          .m_name = "_pnmval",  .m_doc = module_doc,
    .m_size = sizeof(module_state), .m_methods = methods, .m_slots = slots,
    .m_traverse = traverse,         .m_clear = clear,     .m_free = free_module,
};

PyMODINIT_FUNC PyInit__pnmval(void) { return PyModuleDef_Init(&module_definition); }
