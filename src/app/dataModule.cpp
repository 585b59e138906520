#include "dataModule.h"

TD* D = nullptr;
