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

/* Adds read_buffer, read_path, read_fd and the Image type to the module
 * (_pnmval_read.c); -1 with an exception set. */
int pnmval_python_add_read(PyObject* module);

#endif
