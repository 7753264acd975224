#include "tolvarent/indicators/indicators.h"
