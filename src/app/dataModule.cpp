/*
 * Defines the data module pointer, null until the program entry sets it.
 */
#include "app/dataModule.h"

TD* D = nullptr;
