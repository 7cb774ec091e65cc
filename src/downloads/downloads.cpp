#include "downloads.hpp"
