#include "support/recording_sink.hpp"
