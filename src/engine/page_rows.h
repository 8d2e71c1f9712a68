#pragma once

// Rows of packed 8-bit RGB pixels, as the renderer hands them to the
// resizer, and the aligned buffers they live in.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<unsigned char, AlignedFree>;

// zimg's SIMD paths want 32-byte (64 with AVX-512) aligned rows.
constexpr size_t ALIGN = 64;

inline size_t align_up(size_t n) { return (n + ALIGN - 1) / ALIGN * ALIGN; }

inline AlignedBuffer aligned_alloc_or_throw(size_t size)
{
    void* p = std::aligned_alloc(ALIGN, align_up(size ? size : 1));
    if (!p)
        throw std::bad_alloc();
    return AlignedBuffer(static_cast<unsigned char*>(p));
}


// Rows of packed 8-bit RGB, handed out in chunks: prepare() is called for
// rows [first, end) before any of them is read, chunks in page order.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void prepare(int first, int end) = 0;
    virtual const unsigned char* row(int i) const = 0;
};

class PixmapRows : public RowSource {
public:
    PixmapRows(const unsigned char* samples, ptrdiff_t stride) : samples(samples), stride(stride) {}
    void prepare(int, int) override {}
    const unsigned char* row(int i) const override { return samples + ptrdiff_t(i) * stride; }

private:
    const unsigned char* samples;
    ptrdiff_t stride;
};
