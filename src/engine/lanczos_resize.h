#pragma once

// The Lanczos-3 resize of a page's rows into its page image, a chunk of
// rows at a time, so that a page drawn in bands never has to be whole in
// memory.

#include "page_rows.h"

#include <QImage>
#include <memory>

class LanczosResizer {
public:
    // Source rows per horizontal pass; bands are made of whole chunks.
    static const int CHUNK = 32;

    LanczosResizer();
    ~LanczosResizer();
    LanczosResizer(const LanczosResizer&) = delete;
    LanczosResizer& operator=(const LanczosResizer&) = delete;

    // Resizes the `src_w` x `src_h` rows of `src` into `dst` (RGB888, of the
    // wanted size). Throws std::runtime_error with zimg's reason,
    // std::bad_alloc, and whatever the source throws. Pages of one size
    // share the filter set up for the first.
    void resize(RowSource& src, int src_w, int src_h, QImage& dst);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
