/* _pnmval's decoding half: read over libpnmval's decoding calls, and the Image type that holds the pixels and
 * exports them through the buffer protocol (numpy.asarray(image) copies
 * nothing).
 *
 *   read(source, rules="standard", *, max_width=0, max_height=0,
 *        max_values=0, max_raster_bytes=0, pbm_white_255=False) -> Image
 *                                            pnmval.read itself: the Image
 *                                            of a valid image, else the
 *                                            package's InvalidImage raised
 *
 * With a limit, the call runs on a checker of its own. For an invalid
 * image the Image holds what was decoded before the failure
 * (Result.values_read says how much) and zeros after, and is raised with
 * the Result. The pixels are allocated with PyMem_RawMalloc, without the GIL,
 * once the header is read, in the library's prepare call: nothing is
 * copied after, and nothing is cleared that the decoding writes. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "_pnmval_read.h"
#include "pnmval.h"

typedef struct {
  PyObject_HEAD unsigned char* pixels; /* PyMem_RawMalloc'd or _RawCalloc'd; never NULL once made */
  int format;
  int width;
  int height;
  int max_value;
  int channels;
  int bytes_per_sample;
  Py_ssize_t row_bytes;
  Py_ssize_t exports; /* buffers handed out and not yet released */
  /* The views' shape, (height, width[, 3]), and strides, which never
   * change: each view points at them, and holds the image. */
  Py_ssize_t shape[3];
  Py_ssize_t strides[3];
} image_object;

typedef pnmval_python_pixels read_memory;

/* The size from which pixels are allocated zeroed (pnmval_python_prepare):
 * above the C library's threshold for mapping an allocation of its own
 * (128 KiB by default). */
enum { zeroed_from = 256 * 1024 };

int pnmval_python_prepare(pnmval_output* output, const pnmval_image_info* image) {
  read_memory* const memory = (read_memory*)output->context;
  /* A fed image given up after its header: its pixels are no one's. */
  PyMem_RawFree(memory->pixels);
  memory->pixels = NULL;
  uint64_t const size = pnmval_image_size(image, 0);
  if (size > (uint64_t)PY_SSIZE_T_MAX) {
    memory->no_memory = 1;
    return 1;
  }
  /* One byte at least, so that an image of no pixel has an address. A
   * small image's pixels are not cleared: a valid image writes every byte,
   * and what an invalid one did not reach is cleared when its Image is made
   * (pnmval_python_image). A large one's are zeroed, as pages the system
   * maps zeroed and no one touches: a hostile header may announce
   * gigabytes of which the input holds a few bytes. */
  memory->zeroed = size >= zeroed_from;
  memory->pixels = memory->zeroed ? PyMem_RawCalloc(1, (size_t)size) : PyMem_RawMalloc(size > 0 ? (size_t)size : 1);
  if (memory->pixels == NULL) {
    memory->no_memory = 1;
    return 1;
  }
  memory->size = (size_t)size;
  output->pixels = memory->pixels;
  output->capacity = (size_t)size;
  output->stride = 0;
  return 0;
}

/* The bytes of `image` that its first `values` values fill, rows one after
 * the other: a P4 value is a raster byte, eight pixels (a row's last one
 * the rest of its width); any other value is a sample, or P1's pixel. */
static uint64_t decoded_bytes(const pnmval_image_info* image, uint64_t values) {
  if (image->format == 4) {
    uint64_t const row_raster_bytes = ((uint64_t)image->width + 7) / 8;
    if (row_raster_bytes == 0) {
      return 0;
    }
    return values / row_raster_bytes * (uint64_t)image->width + values % row_raster_bytes * 8;
  }
  return values * (uint64_t)image->bytes_per_sample;
}

PyObject* pnmval_python_image(PyObject* module, pnmval_python_pixels* memory, const pnmval_image_info* info,
                              const pnmval_result* result) {
  unsigned char* const pixels = memory->pixels;
  size_t const size = memory->size;
  int const zeroed = memory->zeroed;
  memory->pixels = NULL;
  memory->size = 0;
  if (pixels == NULL) {
    Py_RETURN_NONE;
  }
  if (!result->valid && !zeroed) {
    /* So that what the image did not reach is no other memory's bytes. */
    uint64_t const decoded = decoded_bytes(info, result->values_read);
    size_t const kept = decoded < size ? (size_t)decoded : size;
    memset(pixels + kept, 0, size - kept);
  }
  PyTypeObject* const type = pnmval_python_state_of(module)->image_type;
  image_object* const image = (image_object*)type->tp_alloc(type, 0);
  if (image == NULL) {
    PyMem_RawFree(pixels);
    return NULL;
  }
  image->pixels = pixels;
  image->format = info->format;
  image->width = info->width;
  image->height = info->height;
  image->max_value = info->max_value;
  image->channels = info->samples_per_pixel;
  image->bytes_per_sample = info->bytes_per_sample;
  image->row_bytes = (Py_ssize_t)info->row_bytes;
  image->shape[0] = image->height;
  image->shape[1] = image->width;
  image->shape[2] = 3;
  image->strides[0] = image->row_bytes;
  image->strides[1] = (Py_ssize_t)image->channels * image->bytes_per_sample;
  image->strides[2] = image->bytes_per_sample;
  return (PyObject*)image;
}

static const char* format_of(int bytes_per_sample) {
  return bytes_per_sample == 1 ? "B" : bytes_per_sample == 2 ? "H" : "I";
}

static int image_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  image_object* const image = (image_object*)self;
  int const ndim = image->channels == 3 ? 3 : 2;
  view->buf = image->pixels;
  Py_INCREF(self);
  view->obj = self;
  view->len = (Py_ssize_t)image->height * image->row_bytes;
  view->readonly = 0;
  view->itemsize = image->bytes_per_sample;
  view->format = (flags & PyBUF_FORMAT) != 0 ? (char*)format_of(image->bytes_per_sample) : NULL;
  view->ndim = ndim;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? image->shape : NULL;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? image->strides : NULL;
  view->suboffsets = NULL;
  view->internal = NULL;
  if (view->shape == NULL && ndim > 1 && (flags & PyBUF_ND) != PyBUF_ND) {
    /* A plain request (PyBUF_SIMPLE): the bytes as one run, which they are. */
    view->ndim = 1;
    view->itemsize = 1;
    view->format = (flags & PyBUF_FORMAT) != 0 ? "B" : NULL;
  }
  ++image->exports;
  return 0;
}

static void image_releasebuffer(PyObject* self, Py_buffer* view) {
  (void)view;
  --((image_object*)self)->exports;
}

static void image_dealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyMem_RawFree(((image_object*)self)->pixels);
  type->tp_free(self);
  Py_DECREF(type);
}

static PyObject* image_get(PyObject* self, void* field) {
  image_object* const image = (image_object*)self;
  switch ((intptr_t)field) {
    case 0:
      return PyLong_FromLong(image->width);
    case 1:
      return PyLong_FromLong(image->height);
    case 2:
      return PyLong_FromLong(image->max_value);
    case 3:
      return PyLong_FromLong(image->format);
    case 4:
      return PyLong_FromLong(image->channels);
    case 5:
      return PyLong_FromLong(image->bytes_per_sample);
    default:
      break;
  }
  if (image->channels == 3) {
    return Py_BuildValue("(iii)", image->height, image->width, 3);
  }
  return Py_BuildValue("(ii)", image->height, image->width);
}

static PyObject* image_tobytes(PyObject* self, PyObject* unused) {
  (void)unused;
  image_object* const image = (image_object*)self;
  return PyBytes_FromStringAndSize((const char*)image->pixels, (Py_ssize_t)image->height * image->row_bytes);
}

static PyObject* image_repr(PyObject* self) {
  image_object* const image = (image_object*)self;
  return PyUnicode_FromFormat("<pnmval.Image P%d %dx%d max %d, %d channel(s) of %d byte(s)>", image->format,
                              image->width, image->height, image->max_value, image->channels, image->bytes_per_sample);
}

static PyGetSetDef image_getset[] = {
    {"width", image_get, NULL, "Pixels in a row.", (void*)(intptr_t)0},
    {"height", image_get, NULL, "Rows.", (void*)(intptr_t)1},
    {"max_value", image_get, NULL, "The header's max value (1 for PBM).", (void*)(intptr_t)2},
    {"format", image_get, NULL, "The magic number's digit, 1 to 6.", (void*)(intptr_t)3},
    {"channels", image_get, NULL, "Samples per pixel: 3 for PPM, else 1.", (void*)(intptr_t)4},
    {"bytes_per_sample", image_get, NULL, "1, 2, or 4 (the max value 65536).", (void*)(intptr_t)5},
    {"shape", image_get, NULL, "(height, width) or (height, width, 3).", (void*)(intptr_t)6},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyMethodDef image_methods[] = {
    {"tobytes", image_tobytes, METH_NOARGS, "The pixels' bytes, rows one after the other."},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(image_doc,
             "An image that pnmval.read decoded: its pixels through the buffer protocol\n"
             "(shape (height, width) or (height, width, 3), item format B, H or I,\n"
             "each sample as the file states it, in the machine's byte order).");

static PyType_Slot image_slots[] = {
    {Py_tp_dealloc, (void*)(uintptr_t)image_dealloc},
    {Py_tp_repr, (void*)(uintptr_t)image_repr},
    {Py_tp_getset, image_getset},
    {Py_tp_methods, image_methods},
    {Py_tp_doc, (void*)(uintptr_t)image_doc},
    {Py_bf_getbuffer, (void*)(uintptr_t)image_getbuffer},
    {Py_bf_releasebuffer, (void*)(uintptr_t)image_releasebuffer},
    {0, NULL},
};

static PyType_Spec image_spec = {
    .name = "pnmval._pnmval.Image",
    .basicsize = sizeof(image_object),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = image_slots,
};

/* The call's arguments past the source: rules, flags, limits. */
typedef struct {
  pnmval_rules rules;
  unsigned flags;
  int limited;
  pnmval_checker_options options;
} read_arguments;

enum source_kind { source_buffer, source_path };

/* The decoding call for the source, with the GIL released. */
static pnmval_error decode_source(enum source_kind kind, const void* data, size_t size, const char* path,
                                  const read_arguments* read, pnmval_output* output, pnmval_result* result) {
  if (read->limited) {
    pnmval_checker* const checker = pnmval_checker_new(&read->options);
    if (checker == NULL) {
      memset(result, 0, sizeof *result);
      result->error = PNMVAL_ERROR_NO_MEMORY;
      result->system_error = errno;
      return PNMVAL_ERROR_NO_MEMORY;
    }
    pnmval_checker_set_output(checker, output);
    pnmval_error const error = kind == source_buffer ? pnmval_checker_check_memory(checker, data, size, result)
                                                     : pnmval_checker_check_path(checker, path, result);
    pnmval_checker_free(checker);
    return error;
  }
  return kind == source_buffer ? pnmval_decode_memory(data, size, read->rules, output, result)
                               : pnmval_decode_path(path, read->rules, output, result);
}

/* What a decoding call gave: the Image (None when the header was not read
 * whole) and the result, with the input's first bytes when they are known
 * (a buffer's), for the signature of a file of another format. */
typedef struct {
  PyObject* image;
  pnmval_result result;
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  size_t head_size;
  int head_known;
} decoded_source;

/* Decodes `source` as `kind` says into `decoded`: 0, or -1 with an
 * exception set (the source's own, or MemoryError for pixels that could
 * not be had) and nothing held. */
static int decode_object(PyObject* module, enum source_kind kind, PyObject* source, const read_arguments* read,
                         decoded_source* decoded) {
  Py_buffer view;
  PyObject* name = NULL;
  if (kind == source_buffer) {
    if (PyUnicode_Check(source) || PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) != 0) {
      if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_BufferError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "a C-contiguous bytes-like object is required, not '%.200s'",
                     Py_TYPE(source)->tp_name);
      }
      return -1;
    }
  } else if (!PyUnicode_FSConverter(source, &name)) {
    return -1;
  }
  read_memory memory = {NULL, 0, 0, 0};
  pnmval_output output;
  pnmval_output_init(&output, NULL, 0, 0);
  output.flags = read->flags;
  output.prepare = pnmval_python_prepare;
  output.context = &memory;
  PyThreadState* thread = PyEval_SaveThread();
  decode_source(kind, kind == source_buffer ? view.buf : NULL, kind == source_buffer ? (size_t)view.len : 0,
                name != NULL ? PyBytes_AS_STRING(name) : NULL, read, &output, &decoded->result);
  PyEval_RestoreThread(thread);
  decoded->head_size = 0;
  decoded->head_known = kind == source_buffer;
  if (kind == source_buffer) {
    /* Only a failure asks for its signature. */
    if (!decoded->result.valid) {
      decoded->head_size = (size_t)view.len < sizeof decoded->head ? (size_t)view.len : sizeof decoded->head;
      memcpy(decoded->head, view.buf, decoded->head_size);
    }
    PyBuffer_Release(&view);
  }
  Py_XDECREF(name);
  if (memory.no_memory) {
    PyMem_RawFree(memory.pixels);
    PyErr_NoMemory();
    return -1;
  }
  decoded->image = pnmval_python_image(module, &memory, &output.image, &decoded->result);
  return decoded->image != NULL ? 0 : -1;
}

static PyObject* result_of(PyObject* module, const decoded_source* decoded) {
  return pnmval_python_result(module, &decoded->result, decoded->head_known ? decoded->head : NULL, decoded->head_size);
}

/* The limits given by keyword: none unless one of them is true, as 0 is
 * none; then each an int, taken modulo 2**64 as "K" takes it. */
static int limits_of(PyObject* const given[4], read_arguments* read) {
  read->limited = 0;
  for (int i = 0; i < 4; ++i) {
    if (given[i] != NULL) {
      int const truth = PyObject_IsTrue(given[i]);
      if (truth < 0) {
        return 0;
      }
      read->limited |= truth;
    }
  }
  if (!read->limited) {
    return 1;
  }
  uint64_t* const fields[4] = {&read->options.max_width, &read->options.max_height, &read->options.max_values,
                               &read->options.max_raster_bytes};
  for (int i = 0; i < 4; ++i) {
    if (given[i] == NULL) {
      continue;
    }
    if (!PyLong_Check(given[i])) {
      PyErr_Format(PyExc_TypeError, "a limit must be an int, not '%.200s'", Py_TYPE(given[i])->tp_name);
      return 0;
    }
    *fields[i] = (uint64_t)PyLong_AsUnsignedLongLongMask(given[i]);
    if (PyErr_Occurred()) {
      return 0;
    }
  }
  return 1;
}

/* The InvalidImage of an invalid image's `decoded`, raised; NULL. */
static PyObject* raise_invalid(PyObject* module, decoded_source* decoded) {
  PyObject* const invalid_image = pnmval_python_state_of(module)->invalid_image;
  if (invalid_image == NULL) {
    Py_DECREF(decoded->image);
    PyErr_SetString(PyExc_RuntimeError, "the module is not configured");
    return NULL;
  }
  /* Held: making the Result may run Python code that configures the
   * module again. */
  Py_INCREF(invalid_image);
  PyObject* const result_value = result_of(module, decoded);
  PyObject* const raised =
      result_value != NULL ? PyObject_CallFunctionObjArgs(invalid_image, result_value, decoded->image, NULL) : NULL;
  Py_XDECREF(result_value);
  Py_DECREF(decoded->image);
  Py_DECREF(invalid_image);
  if (raised != NULL) {
    PyErr_SetObject((PyObject*)Py_TYPE(raised), raised);
    Py_DECREF(raised);
  }
  return NULL;
}

/* read()'s work once its arguments are parsed: `given` the objects of its
 * parameters after the source, each NULL when not given. */
static PyObject* read_image(PyObject* module, PyObject* source, PyObject* rules_name, PyObject* const limits[4],
                            PyObject* pbm_white_255) {
  read_arguments read;
  if (!pnmval_python_rules_of_name(module, rules_name, &read.rules)) {
    return NULL;
  }
  read.flags = 0;
  if (pbm_white_255 != NULL) {
    int const truth = PyObject_IsTrue(pbm_white_255);
    if (truth < 0) {
      return NULL;
    }
    read.flags = truth ? PNMVAL_OUTPUT_PBM_WHITE_255 : 0;
  }
  pnmval_checker_options_init(&read.options);
  read.options.rules = read.rules;
  if (!limits_of(limits, &read)) {
    return NULL;
  }
  decoded_source decoded;
  int made;
  if (PyBytes_Check(source) || PyByteArray_Check(source) || PyMemoryView_Check(source)) {
    made = decode_object(module, source_buffer, source, &read, &decoded);
  } else if (PyUnicode_Check(source) || PyObject_HasAttrString(source, "__fspath__")) {
    made = decode_object(module, source_path, source, &read, &decoded);
  } else if (PyObject_HasAttrString(source, "read")) {
    /* A file object: its read() taken whole. */
    PyObject* const data = PyObject_CallMethod(source, "read", NULL);
    if (data == NULL) {
      return NULL;
    }
    if (PyUnicode_Check(data)) {
      Py_DECREF(data);
      PyErr_SetString(PyExc_TypeError, "read() needs a binary file object, not a text one");
      return NULL;
    }
    made = decode_object(module, source_buffer, data, &read, &decoded);
    Py_DECREF(data);
  } else {
    made = decode_object(module, source_buffer, source, &read, &decoded);
  }
  if (made != 0) {
    return NULL;
  }
  if (!decoded.result.valid) {
    return raise_invalid(module, &decoded);
  }
  return decoded.image;
}

PyDoc_STRVAR(read_doc,
             "read(source, rules='standard', *, max_width=0, max_height=0, max_values=0, max_raster_bytes=0, "
             "pbm_white_255=False)\n--\n\n"
             "Checks and decodes one image in one pass: the Image, or InvalidImage.\n\n"
             "`source` is a bytes-like object (decoded where it lies), a path (str or\n"
             "os.PathLike), or a binary file object (its read() taken whole). The\n"
             "verdict is check()'s on the same bytes. Each value is the file's, not\n"
             "scaled; PBM pixels are 1 for black and 0 for white, or with\n"
             "pbm_white_255 0 for black and 255 for white. Limits (0 for none) refuse\n"
             "an image right after its header, as Checker's do. The GIL is released\n"
             "while the library runs; the pixels are allocated once, from the header.");

/* As check's (_pnmval.c): a call by position costs no parse; CPython 3.13
 * made _PyArg_UnpackKeywords internal, and there the public parse serves. */
#if PY_VERSION_HEX < 0x030D0000
#define READ_FLAGS (METH_FASTCALL | METH_KEYWORDS)
static PyObject* read_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* keyword_names) {
  static const char* const names[] = {"source",           "rules",         "max_width", "max_height", "max_values",
                                      "max_raster_bytes", "pbm_white_255", NULL};
  static _PyArg_Parser parser = {.keywords = names, .fname = "read"};
  /* Every parameter not given stays NULL: the unpacking leaves the tail of
   * the buffer as it found it. */
  PyObject* buffer[7] = {NULL, NULL, NULL, NULL, NULL, NULL, NULL};
  PyObject* const* given = args;
  if (keyword_names != NULL || nargs < 1 || nargs > 2) {
    given = _PyArg_UnpackKeywords(args, nargs, NULL, keyword_names, &parser, 1, 2, 0, buffer);
    if (given == NULL) {
      return NULL;
    }
  } else {
    buffer[0] = args[0];
    buffer[1] = nargs > 1 ? args[1] : NULL;
    given = buffer;
  }
  return read_image(module, given[0], given[1], given + 2, given[6]);
}
#else
#define READ_FLAGS (METH_VARARGS | METH_KEYWORDS)
static PyObject* read_entry(PyObject* module, PyObject* args, PyObject* keywords) {
  static char* names[] = {"source",           "rules",         "max_width", "max_height", "max_values",
                          "max_raster_bytes", "pbm_white_255", NULL};
  PyObject* given[7] = {NULL, NULL, NULL, NULL, NULL, NULL, NULL};
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|O$OOOOO:read", names, &given[0], &given[1], &given[2], &given[3],
                                   &given[4], &given[5], &given[6])) {
    return NULL;
  }
  return read_image(module, given[0], given[1], given + 2, given[6]);
}
#endif

static PyMethodDef read_methods[] = {
    {"read", (PyCFunction)(void (*)(void))read_entry, READ_FLAGS, read_doc},
    {NULL, NULL, 0, NULL},
};

int pnmval_python_add_read(PyObject* module) {
  PyObject* const type = PyType_FromModuleAndSpec(module, &image_spec, NULL);
  if (type == NULL) {
    return -1;
  }
  pnmval_python_state_of(module)->image_type = (PyTypeObject*)Py_NewRef(type);
  if (PyModule_AddObject(module, "Image", type) != 0) {
    Py_DECREF(type);
    return -1;
  }
  if (PyModule_AddFunctions(module, read_methods) != 0 ||
      PyModule_AddIntConstant(module, "OUTPUT_PBM_WHITE_255", PNMVAL_OUTPUT_PBM_WHITE_255) != 0) {
    return -1;
  }
  return 0;
}
