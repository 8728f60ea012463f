#include "core/studio_state.h"
