#pragma once

// MuPDF reports errors by longjmp. fz_checked runs a body of MuPDF calls
// inside fz_try and turns an error into a C++ exception carrying MuPDF's
// message. fz_try is setjmp/longjmp: the body may hold MuPDF calls and raw
// pointers only, nothing with a destructor.

extern "C" {
#include <mupdf/fitz.h>
}

#include <optional>
#include <stdexcept>
#include <string>

template <typename Error = std::runtime_error, typename Body> void fz_checked(fz_context* ctx, Body body)
{
    std::optional<std::string> reason;
    fz_try(ctx) { body(); }
    fz_catch(ctx) { reason = fz_caught_message(ctx); }
    if (reason)
        throw Error(*reason);
}
