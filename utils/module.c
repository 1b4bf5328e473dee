/* vexto_utils: generic addition and multiplication, and an accumulator.
   Each documentation text is the host's signature line alone: the host
   shows no documentation and inspect.signature reads the parameters. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

/* The binding layer's entry (core/host_entry.h): the host's own argument
   errors, and host threads parked while the interpreter ends. */
extern int vexto_apply_host_entry(PyObject* module);

static PyObject* utils_add(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* names[] = {"a", "b", NULL};
  PyObject *a, *b;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:add", names, &a, &b)) return NULL;
  return PyNumber_Add(a, b);
}

static PyObject* utils_multiply(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* names[] = {"a", "b", NULL};
  PyObject *a, *b;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:multiply", names, &a, &b)) return NULL;
  return PyNumber_Multiply(a, b);
}

/* Calculator.__init__(self): value = 0 */
static PyObject* calculator_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* names[] = {NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":__init__", names)) return NULL;
  PyObject* zero = PyLong_FromLong(0);
  if (zero == NULL) return NULL;
  int failed = PyObject_SetAttrString(self, "value", zero);
  Py_DECREF(zero);
  if (failed) return NULL;
  Py_RETURN_NONE;
}

/* Calculator.accumulate(self, x): value += x; return value */
static PyObject* calculator_accumulate(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* names[] = {"x", NULL};
  PyObject* x;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:accumulate", names, &x)) return NULL;
  PyObject* value = PyObject_GetAttrString(self, "value");
  if (value == NULL) return NULL;
  PyObject* sum = PyNumber_InPlaceAdd(value, x);
  Py_DECREF(value);
  if (sum == NULL) return NULL; /* value untouched */
  int failed = PyObject_SetAttrString(self, "value", sum);
  Py_DECREF(sum);
  if (failed) return NULL;
  return PyObject_GetAttrString(self, "value");
}

static PyMethodDef calculator_init_def = {
    "__init__", (PyCFunction)(void (*)(void))calculator_init, METH_VARARGS | METH_KEYWORDS, "__init__($self)\n--\n\n"};

static PyMethodDef calculator_accumulate_def = {
    "accumulate", (PyCFunction)(void (*)(void))calculator_accumulate, METH_VARARGS | METH_KEYWORDS,
    "accumulate($self, x)\n--\n\n"};

static PyMethodDef module_methods[] = {
    {"add", (PyCFunction)(void (*)(void))utils_add, METH_VARARGS | METH_KEYWORDS, "add(a, b)\n--\n\n"},
    {"multiply", (PyCFunction)(void (*)(void))utils_multiply, METH_VARARGS | METH_KEYWORDS, "multiply(a, b)\n--\n\n"},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "vexto_utils", NULL, -1, module_methods, NULL, NULL, NULL, NULL};

/* Calculator is made as the host makes a class statement's class (type()
   with object as its only base), so instances have an ordinary __dict__ and
   the usual garbage-collection support; its methods are then attached as
   method descriptors of that class. */
static PyObject* make_calculator(void) {
  PyObject* ns = Py_BuildValue("{s:s}", "__module__", "vexto_utils");
  if (ns == NULL) return NULL;
  PyObject* type = PyObject_CallFunction((PyObject*)&PyType_Type, "s(O)O", "Calculator", &PyBaseObject_Type, ns);
  Py_DECREF(ns);
  if (type == NULL) return NULL;
  PyObject* init = PyDescr_NewMethod((PyTypeObject*)type, &calculator_init_def);
  if (init == NULL || PyObject_SetAttrString(type, "__init__", init) < 0) goto fail;
  Py_DECREF(init);
  init = PyDescr_NewMethod((PyTypeObject*)type, &calculator_accumulate_def);
  if (init == NULL || PyObject_SetAttrString(type, "accumulate", init) < 0) goto fail;
  Py_DECREF(init);
  return type;
fail:
  Py_XDECREF(init);
  Py_DECREF(type);
  return NULL;
}

PyMODINIT_FUNC PyInit_vexto_utils(void) {
  PyObject* module = PyModule_Create(&module_def);
  if (module == NULL) return NULL;
  PyObject* type = make_calculator();
  if (type == NULL || PyModule_AddObject(module, "Calculator", type) < 0) {
    Py_XDECREF(type);
    Py_DECREF(module);
    return NULL;
  }
  if (vexto_apply_host_entry(module) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
