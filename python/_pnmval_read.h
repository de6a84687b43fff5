/* Between the two files of the module _pnmval: the decoding half
 * (_pnmval_read.c) and the rest (_pnmval.c). */
#ifndef PNMVAL_PYTHON_READ_H
#define PNMVAL_PYTHON_READ_H

#include <Python.h>

#include "pnmval.h"

/* The Result for `result`, with the signature of the input's first
 * `head_size` bytes at `head` (NULL when unknown) (_pnmval.c); NULL with an
 * exception set. */
PyObject* pnmval_python_result(PyObject* module, const pnmval_result* result, const void* head, size_t head_size);

/* What a prepare call allocated, with the GIL released or not: the pixels
 * (PyMem_RawCalloc'd), and whether they could not be had. */
typedef struct {
  unsigned char* pixels;
  size_t size;
  int no_memory;
} pnmval_python_pixels;

/* The prepare call of a decoding output whose context is a
 * pnmval_python_pixels: frees the pixels of an image given up, allocates
 * those of the image described (zeroed). */
int pnmval_python_prepare(pnmval_output* output, const pnmval_image_info* image);

/* The Image of the pixels in `memory`, described by `info`, which it takes
 * (memory->pixels is NULL after, the pixels freed on a failure); None when
 * there are none; NULL with an exception set. */
PyObject* pnmval_python_image(PyObject* module, pnmval_python_pixels* memory, const pnmval_image_info* info);

/* Adds read_buffer, read_path, read_fd and the Image type to the module
 * (_pnmval_read.c); -1 with an exception set. */
int pnmval_python_add_read(PyObject* module);

#endif
