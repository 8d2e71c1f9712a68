/*
 * Passes control to run_app, whose event loop result becomes the exit status.
 */
#include "main_window.h"

int main(int argc, char* argv[])
{
    return run_app(argc, argv);
}
