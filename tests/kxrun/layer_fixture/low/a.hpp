// A low layer reaching up: the include the layer check must refuse.
#pragma once

#include "high/b.hpp"
