/* _pnmval: the C half of the Python package pnmval, over libpnmval.
 *
 * The package's pnmval/__init__.py gives the public API; this module gives
 * it the library's entries, each run with the GIL released:
 *
 *   check_buffer(bytes_like, rules) -> Result    the memory entry, on the
 *                                                 object's own bytes
 *   check_path(path, rules) -> Result            the path entry
 *   check_fd(fd, rules) -> Result                the descriptor entry
 *   check(source, rules="standard") -> Result    pnmval.check itself: a
 *                                                 bytes-like object, a path
 *                                                 or a file object (through
 *                                                 the package's _check_file)
 *   check_paths(sequence_of_paths, rules) -> list[Result]
 *                                                 the path entry on each,
 *                                                 all in one release of
 *                                                 the GIL
 *   rules_from_name(name) -> int                 ValueError for a bad name
 *   error_name(number) -> str                    the library's stable name
 *
 * `rules` is the number that rules_from_name gives. A Result is built as
 * the package's Result type (a tuple subclass that _configure names), or
 * as a plain tuple of the same fields before _configure is called. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <string.h>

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
  field_count
};

/* The last error number of the library this module was built with. */
#define LAST_ERROR PNMVAL_ERROR_NO_MEMORY

/* Set once by _configure: the Result type, the Error member for each
 * number from 0 to LAST_ERROR, and the package's function that checks a
 * file object, called as check_file(file, rules_number). */
static PyTypeObject* result_type = NULL;
static PyObject* error_members = NULL;
static PyObject* check_file_function = NULL;

/* An int, or None when the library says "not read" (`missing`). */
static PyObject* int_or_none(long long value, long long missing) {
  if (value == missing) {
    Py_RETURN_NONE;
  }
  return PyLong_FromLongLong(value);
}

static PyObject* error_object(pnmval_error error) {
  long const number = (long)error;
  if (error_members != NULL && number >= 0 && number < PyTuple_GET_SIZE(error_members)) {
    PyObject* member = PyTuple_GET_ITEM(error_members, number);
    Py_INCREF(member);
    return member;
  }
  return PyLong_FromLong(number);
}

/* The Result for `result`; NULL with an exception set when an object cannot
 * be made. */
static PyObject* make_result(const pnmval_result* result) {
  PyObject* tuple = result_type != NULL ? result_type->tp_alloc(result_type, field_count) : PyTuple_New(field_count);
  if (tuple == NULL) {
    return NULL;
  }
  PyObject* fields[field_count];
  fields[field_valid] = PyBool_FromLong(result->valid);
  fields[field_error] = error_object(result->error);
  /* Bytes that are not UTF-8 (a byte of the input that the message quotes,
   * a file name) become lone surrogates, as os.fsdecode makes them:
   * message.encode("utf-8", "surrogateescape") gives the bytes back. */
  fields[field_message] = PyUnicode_DecodeUTF8(result->message, (Py_ssize_t)result->message_length, "surrogateescape");
  fields[field_line] = int_or_none(result->line, -1);
  fields[field_format] = int_or_none(result->format, 0);
  fields[field_width] = int_or_none(result->width, -1);
  fields[field_height] = int_or_none(result->height, -1);
  fields[field_max_value] = int_or_none(result->max_value, -1);
  fields[field_values_expected] = PyLong_FromUnsignedLongLong(result->values_expected);
  fields[field_values_read] = PyLong_FromUnsignedLongLong(result->values_read);
  fields[field_system_error] = PyLong_FromLong(result->system_error);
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
  if (number != PNMVAL_RULES_STANDARD && number != PNMVAL_RULES_ACCEPT_ZERO && number != PNMVAL_RULES_LONG_LINES) {
    PyErr_Format(PyExc_ValueError, "unknown rules number %ld", number);
    return 0;
  }
  *rules = (pnmval_rules)number;
  return 1;
}

PyDoc_STRVAR(check_buffer_doc,
             "check_buffer(data, rules, /)\n--\n\n"
             "Checks the bytes of a C-contiguous bytes-like object where they are,\n"
             "with the GIL released and the buffer held.");

static PyObject* check_buffer_object(PyObject* source, pnmval_rules rules);
static PyObject* check_path_object(PyObject* path, pnmval_rules rules);

static PyObject* check_buffer(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
  pnmval_rules rules;
  if (!positional("check_buffer", nargs, 2) || !rules_argument(args[1], &rules)) {
    return NULL;
  }
  if (PyUnicode_Check(args[0]) || !PyObject_CheckBuffer(args[0])) {
    PyErr_Format(PyExc_TypeError, "a bytes-like object is required, not '%.200s'", Py_TYPE(args[0])->tp_name);
    return NULL;
  }
  return check_buffer_object(args[0], rules);
}

PyDoc_STRVAR(check_path_doc,
             "check_path(path, rules, /)\n--\n\n"
             "Opens and checks the file at a str, bytes or os.PathLike path, with the\n"
             "GIL released. A file that cannot be opened is a result.");

static PyObject* check_path(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
  pnmval_rules rules;
  if (!positional("check_path", nargs, 2) || !rules_argument(args[1], &rules)) {
    return NULL;
  }
  return check_path_object(args[0], rules);
}

PyDoc_STRVAR(check_fd_doc,
             "check_fd(fd, rules, /)\n--\n\n"
             "Checks the image read from a file descriptor at its current position,\n"
             "with the GIL released. The descriptor stays open.");

static PyObject* check_fd(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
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
  pnmval_result result;
  PyThreadState* thread = PyEval_SaveThread();
  pnmval_check_fd(fd, rules, &result);
  PyEval_RestoreThread(thread);
  return make_result(&result);
}

PyDoc_STRVAR(check_paths_doc,
             "check_paths(paths, rules, /)\n--\n\n"
             "Checks each path of a sequence in turn, all in one release of the GIL,\n"
             "and returns the list of their results in the same order.");

static PyObject* check_paths(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
  pnmval_rules rules;
  if (!positional("check_paths", nargs, 2) || !rules_argument(args[1], &rules)) {
    return NULL;
  }
  PyObject* sequence = PySequence_Fast(args[0], "paths must be a sequence");
  if (sequence == NULL) {
    return NULL;
  }
  Py_ssize_t const count = PySequence_Fast_GET_SIZE(sequence);
  PyObject** names = PyMem_Calloc((size_t)count + 1, sizeof *names);
  pnmval_result* results = PyMem_Malloc(((size_t)count + 1) * sizeof *results);
  PyObject* list = NULL;
  PyThreadState* thread = NULL;
  if (names == NULL || results == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(sequence, i), &names[i])) {
      goto done;
    }
  }
  thread = PyEval_SaveThread();
  for (Py_ssize_t i = 0; i < count; ++i) {
    pnmval_check_path(PyBytes_AS_STRING(names[i]), rules, &results[i]);
  }
  PyEval_RestoreThread(thread);
  list = PyList_New(count);
  if (list == NULL) {
    goto done;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = make_result(&results[i]);
    if (item == NULL) {
      Py_CLEAR(list);
      goto done;
    }
    PyList_SET_ITEM(list, i, item);
  }
done:
  if (names != NULL) {
    for (Py_ssize_t i = 0; i < count; ++i) {
      Py_XDECREF(names[i]);
    }
  }
  PyMem_Free(names);
  PyMem_Free(results);
  Py_DECREF(sequence);
  return list;
}

/* The rules of a name, as a str; standard for NULL (not given). */
static int rules_of_name(PyObject* name, pnmval_rules* rules) {
  static const struct {
    const char* name;
    pnmval_rules rules;
  } known[] = {
      {"standard", PNMVAL_RULES_STANDARD},
      {"accept-zero", PNMVAL_RULES_ACCEPT_ZERO},
      {"long-lines", PNMVAL_RULES_LONG_LINES},
  };
  if (name == NULL) {
    *rules = PNMVAL_RULES_STANDARD;
    return 1;
  }
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "rules must be a str, not '%.200s'", Py_TYPE(name)->tp_name);
    return 0;
  }
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
    if (PyUnicode_CompareWithASCIIString(name, known[i].name) == 0) {
      *rules = known[i].rules;
      return 1;
    }
  }
  PyErr_Format(PyExc_ValueError, "unknown rules %R: 'standard', 'accept-zero' or 'long-lines'", name);
  return 0;
}

static PyObject* check_buffer_object(PyObject* source, pnmval_rules rules) {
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
  PyBuffer_Release(&view);
  return make_result(&result);
}

static PyObject* check_path_object(PyObject* path, pnmval_rules rules) {
  PyObject* name = NULL;
  if (!PyUnicode_FSConverter(path, &name)) {
    return NULL;
  }
  pnmval_result result;
  PyThreadState* thread = PyEval_SaveThread();
  pnmval_check_path(PyBytes_AS_STRING(name), rules, &result);
  PyEval_RestoreThread(thread);
  Py_DECREF(name);
  return make_result(&result);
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
             "- a binary file object with fileno() (open(..., 'rb'), a socket's\n"
             "  makefile('rb'), ...): the image is read from the object's position.\n"
             "  For a seekable file, pending writes are flushed, the descriptor is\n"
             "  set to the object's tell() (a buffered object may have read ahead),\n"
             "  and after the check both are where they were: the object reads on\n"
             "  from the same place. For a pipe or other stream, the descriptor is\n"
             "  read from where the operating system has it: bytes that a buffered\n"
             "  object has read ahead of its position are not seen, so pass an\n"
             "  unbuffered object (buffering=0) or one that nothing has been read\n"
             "  from; the stream is read past the image, at most to what was there\n"
             "  to read. A closed file raises ValueError, a text file TypeError. An\n"
             "  io.BytesIO is checked in memory from its position, which it keeps.\n\n"
             "`rules` is 'standard', 'accept-zero' or 'long-lines' (ValueError for\n"
             "any other name). TypeError for any other kind of source. A file that\n"
             "cannot be opened or read is a Result (Error.OPEN, Error.READ).");

static PyObject* check(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* keywords) {
  (void)module;
  PyObject* source = nargs > 0 ? args[0] : NULL;
  PyObject* rules_name = nargs > 1 ? args[1] : NULL;
  if (nargs > 2) {
    PyErr_Format(PyExc_TypeError, "check() takes at most 2 positional arguments (%zd given)", nargs);
    return NULL;
  }
  Py_ssize_t const keyword_count = keywords != NULL ? PyTuple_GET_SIZE(keywords) : 0;
  for (Py_ssize_t i = 0; i < keyword_count; ++i) {
    PyObject* keyword = PyTuple_GET_ITEM(keywords, i);
    PyObject** slot = PyUnicode_CompareWithASCIIString(keyword, "source") == 0  ? &source
                      : PyUnicode_CompareWithASCIIString(keyword, "rules") == 0 ? &rules_name
                                                                                : NULL;
    if (slot == NULL || *slot != NULL) {
      PyErr_Format(PyExc_TypeError,
                   slot == NULL ? "check() got an unexpected keyword argument '%U'"
                                : "check() got multiple values for argument '%U'",
                   keyword);
      return NULL;
    }
    *slot = args[nargs + i];
  }
  if (source == NULL) {
    PyErr_SetString(PyExc_TypeError, "check() missing required argument 'source'");
    return NULL;
  }
  pnmval_rules rules;
  if (!rules_of_name(rules_name, &rules)) {
    return NULL;
  }
  if (PyBytes_Check(source) || PyByteArray_Check(source) || PyMemoryView_Check(source)) {
    return check_buffer_object(source, rules);
  }
  if (PyUnicode_Check(source) || PyObject_HasAttrString(source, "__fspath__")) {
    return check_path_object(source, rules);
  }
  if (PyObject_HasAttrString(source, "fileno")) {
    if (check_file_function == NULL) {
      PyErr_SetString(PyExc_TypeError, "file objects are checked through the package pnmval");
      return NULL;
    }
    PyObject* number = PyLong_FromLong((long)rules);
    if (number == NULL) {
      return NULL;
    }
    PyObject* result = PyObject_CallFunctionObjArgs(check_file_function, source, number, NULL);
    Py_DECREF(number);
    return result;
  }
  if (PyObject_CheckBuffer(source)) {
    return check_buffer_object(source, rules);
  }
  PyErr_Format(PyExc_TypeError, "source must be a bytes-like object, a path or a binary file, not '%.200s'",
               Py_TYPE(source)->tp_name);
  return NULL;
}

PyDoc_STRVAR(rules_from_name_doc,
             "rules_from_name(name, /)\n--\n\n"
             "The library's number for the rules of that name: 'standard',\n"
             "'accept-zero' or 'long-lines'. ValueError for any other str.");

static PyObject* rules_from_name(PyObject* module, PyObject* name) {
  (void)module;
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "rules must be a str, not '%.200s'", Py_TYPE(name)->tp_name);
    return NULL;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == NULL) {
    return NULL;
  }
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  if ((size_t)size != strlen(text) || !pnmval_rules_from_name(text, &rules)) {
    PyErr_Format(PyExc_ValueError, "unknown rules %R: 'standard', 'accept-zero' or 'long-lines'", name);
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

PyDoc_STRVAR(configure_doc,
             "_configure(result_type, error_members, check_file, /)\n--\n\n"
             "Names the tuple subclass that results are made as, the tuple of\n"
             "Error members indexed by number, and the function that check() calls\n"
             "for a file object. Called once by the package.");

static PyObject* configure(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
  if (!positional("_configure", nargs, 3)) {
    return NULL;
  }
  PyObject* type = args[0];
  PyObject* members = args[1];
  PyObject* check_file = args[2];
  /* A subclass of tuple with nothing of its own in its instances, as a
   * named tuple is: tp_alloc then makes one as it makes a tuple. */
  if (!PyType_Check(type) || !PyType_IsSubtype((PyTypeObject*)type, &PyTuple_Type) ||
      ((PyTypeObject*)type)->tp_basicsize != PyTuple_Type.tp_basicsize ||
      ((PyTypeObject*)type)->tp_itemsize != PyTuple_Type.tp_itemsize || ((PyTypeObject*)type)->tp_dictoffset != 0) {
    PyErr_SetString(PyExc_TypeError, "result_type must be a tuple subclass with __slots__ = ()");
    return NULL;
  }
  if (!PyTuple_Check(members) || PyTuple_GET_SIZE(members) != LAST_ERROR + 1) {
    PyErr_Format(PyExc_TypeError, "error_members must be a tuple of %d members", LAST_ERROR + 1);
    return NULL;
  }
  if (!PyCallable_Check(check_file)) {
    PyErr_SetString(PyExc_TypeError, "check_file must be callable");
    return NULL;
  }
  Py_INCREF(type);
  Py_INCREF(members);
  Py_INCREF(check_file);
  Py_XSETREF(result_type, (PyTypeObject*)type);
  Py_XSETREF(error_members, members);
  Py_XSETREF(check_file_function, check_file);
  Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"check_buffer", (PyCFunction)(void (*)(void))check_buffer, METH_FASTCALL, check_buffer_doc},
    {"check_path", (PyCFunction)(void (*)(void))check_path, METH_FASTCALL, check_path_doc},
    {"check_fd", (PyCFunction)(void (*)(void))check_fd, METH_FASTCALL, check_fd_doc},
    {"check_paths", (PyCFunction)(void (*)(void))check_paths, METH_FASTCALL, check_paths_doc},
    {"check", (PyCFunction)(void (*)(void))check, METH_FASTCALL | METH_KEYWORDS, check_doc},
    {"rules_from_name", rules_from_name, METH_O, rules_from_name_doc},
    {"error_name", error_name, METH_O, error_name_doc},
    {"_configure", (PyCFunction)(void (*)(void))configure, METH_FASTCALL, configure_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(module_doc, "The C half of pnmval: libpnmval's entries. Use the package pnmval.");

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_pnmval", module_doc, -1, methods, NULL, NULL, NULL, NULL,
};

/* The error kinds as (NAME, number) pairs, NAME the C name without its
 * PNMVAL_ or PNMVAL_ERROR_ prefix, for the package's Error enum to be
 * checked against. */
static int add_errors(PyObject* module) {
  static const struct {
    const char* name;
    pnmval_error number;
  } errors[] = {
      {"OK", PNMVAL_OK},
      {"OPEN", PNMVAL_ERROR_OPEN},
      {"READ", PNMVAL_ERROR_READ},
      {"LINE_TOO_LONG", PNMVAL_ERROR_LINE_TOO_LONG},
      {"FIELD_MISSING", PNMVAL_ERROR_FIELD_MISSING},
      {"MAGIC_NUMBER", PNMVAL_ERROR_MAGIC_NUMBER},
      {"INVALID_FIELD", PNMVAL_ERROR_INVALID_FIELD},
      {"MAX_VALUE_BOUND", PNMVAL_ERROR_MAX_VALUE_BOUND},
      {"SHORT_RASTER", PNMVAL_ERROR_SHORT_RASTER},
      {"SAMPLE_OVER_MAX", PNMVAL_ERROR_SAMPLE_OVER_MAX},
      {"PBM_DIGIT", PNMVAL_ERROR_PBM_DIGIT},
      {"INVALID_SAMPLE", PNMVAL_ERROR_INVALID_SAMPLE},
      {"ARGUMENT", PNMVAL_ERROR_ARGUMENT},
      {"NO_MEMORY", PNMVAL_ERROR_NO_MEMORY},
  };
  size_t const count = sizeof errors / sizeof errors[0];
  PyObject* tuple = PyTuple_New((Py_ssize_t)count);
  if (tuple == NULL) {
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    PyObject* pair = Py_BuildValue("(si)", errors[i].name, (int)errors[i].number);
    if (pair == NULL) {
      Py_DECREF(tuple);
      return -1;
    }
    PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, pair);
  }
  return PyModule_AddObject(module, "ERRORS", tuple) == 0 ? 0 : (Py_DECREF(tuple), -1);
}

PyMODINIT_FUNC PyInit__pnmval(void) {
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) {
    return NULL;
  }
  if (add_errors(module) != 0 || PyModule_AddStringConstant(module, "LIBRARY_VERSION", pnmval_version_string()) != 0 ||
      PyModule_AddStringConstant(module, "HEADER_VERSION", PNMVAL_VERSION_STRING) != 0 ||
      PyModule_AddIntConstant(module, "MESSAGE_SIZE", PNMVAL_MESSAGE_SIZE) != 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
