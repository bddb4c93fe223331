#include "decision/predictor.h"

// Out of line so that the vtable has one home.
Predictor::~Predictor() = default;
