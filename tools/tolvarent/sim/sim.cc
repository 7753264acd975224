#include "tolvarent/sim/sim.h"
