/* Between the two files of the module _pnmval: the decoding half
 * (_pnmval_read.c) and the rest (_pnmval.c). */
#ifndef PNMVAL_PYTHON_READ_H
#define PNMVAL_PYTHON_READ_H

#include <Python.h>

#include "pnmval.h"

/* One interpreter's module state (the module has one for each interpreter
 * that imports it: multi-phase initialisation). */
typedef struct {
  /* Set by _configure: the Result type, the Error member of each number
   * and the package's InvalidImage; NULL before. */
  PyTypeObject* result_type;
  PyObject* error_members;
  PyObject* invalid_image;
  /* The names the library knows, worded for a ValueError: "'standard',
   * 'accept-zero' or 'long-lines'". */
  PyObject* rules_names;
  /* Set by _configure: the package's check of a file object,
   * check_file(file, rules_name_or_None). */
  PyObject* check_file;
  /* The Image type (_pnmval_read.c). */
  PyTypeObject* image_type;
} pnmval_python_state;

static inline pnmval_python_state* pnmval_python_state_of(PyObject* module) {
  return (pnmval_python_state*)PyModule_GetState(module);
}

/* The rules of a name, a str, as the library knows them; standard for NULL
 * (not given). 0 with ValueError or TypeError set for any other (_pnmval.c). */
int pnmval_python_rules_of_name(PyObject* module, PyObject* name, pnmval_rules* rules);

/* The Result for `result`, with the signature of the input's first
 * `head_size` bytes at `head` (NULL when unknown) (_pnmval.c); NULL with an
 * exception set. */
PyObject* pnmval_python_result(PyObject* module, const pnmval_result* result, const void* head, size_t head_size);

/* What a prepare call allocated, with the GIL released or not: the pixels
 * (PyMem_RawMalloc'd, or PyMem_RawCalloc'd when `zeroed`), and whether they
 * could not be had. */
typedef struct {
  unsigned char* pixels;
  size_t size;
  int no_memory;
  int zeroed;
} pnmval_python_pixels;

/* The prepare call of a decoding output whose context is a
 * pnmval_python_pixels: frees the pixels of an image given up, allocates
 * those of the image described. */
int pnmval_python_prepare(pnmval_output* output, const pnmval_image_info* image);

/* The Image of the pixels in `memory`, described by `info`, which it takes
 * (memory->pixels is NULL after, the pixels freed on a failure); None when
 * there are none; NULL with an exception set. For an invalid image
 * (`result`), what it did not decode is zeroed first. */
PyObject* pnmval_python_image(PyObject* module, pnmval_python_pixels* memory, const pnmval_image_info* info,
                              const pnmval_result* result);

/* Adds read and the Image type to the
 * module (_pnmval_read.c); -1 with an exception set. */
int pnmval_python_add_read(PyObject* module);

#endif
