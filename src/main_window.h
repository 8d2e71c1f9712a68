#pragma once

#include "config.h"

#include <QMainWindow>

// Entry point of the window program.
int run_app(int argc, char* argv[]);
