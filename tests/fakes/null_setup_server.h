#pragma once
// The failing setup server that the test fakes derive from.
#include "setup/null_setup_server.h"
