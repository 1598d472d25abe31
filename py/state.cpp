// The one interpreter state record.
#include "py/state.h"

qn_state_ctx_t qn_state_ctx;
