@ The shared vector table for the test images written in C: they define
@ `reset_entry` and `exception_handler` and link this file.
#include "vector_table.inc"
