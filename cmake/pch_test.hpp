// The test binaries add GoogleTest to the program's common headers.
#pragma once
#include "pch_lib.hpp"

#include <gtest/gtest.h>
