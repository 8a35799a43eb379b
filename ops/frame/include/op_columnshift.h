// Columns shifted vertically, drawn band by band. The column-walking
// transitions decide, one column at a time, which rows of a source column
// land on which rows of the canvas column. Drawn down its whole height, a
// column touches one pixel of every picture row at a stride of the row
// pitch, so each column brings in a new memory page per row and the cache
// lines it loads are gone before the next column could use them. Here the
// walk first lists its column draws (which rows, from where), neighbouring
// draws of the same rows joined into runs, and then draws the list in bands
// of a few rows: within a band every draw's few rows are copied, a run's a
// row at a time, so the band's lines and pages stay cached while all its
// columns pass. (Drawing whole rows instead, each pixel gathered from its
// column's source row, measured slower still: every pixel of a row then
// comes from another source row.)
#ifndef OP_COLUMNSHIFT_H
#define OP_COLUMNSHIFT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace op {

// Up to `capacity` runs of column draws, in the order they were made:
// canvas pixel (r, to) takes source pixel (r + shift, from) for first <= r
// < end. A run is a line of draws with the same rows whose canvas and
// source columns each step by one, in either direction (a walk going
// leftwards, or one mirroring its source). Later draws win where draws
// meet, as in a walk drawing its columns one after the other: within a
// band every pixel is written in draw order, and the columns of one run are
// distinct. Sources are never the canvas.
class ShiftedColumns {
public:
    static constexpr int32_t capacity = 512;
    // 16 rows: the band's canvas and source pages stay within the
    // first-level address cache, and its lines within the first-level data
    // cache even where the row pitch maps rows to few cache sets (1080p);
    // measured best of 8, 16, 32 and 64 rows.
    static constexpr int32_t bandRows = 16;

    // Whether the list must be drawn before the next add.
    bool full() const { return count_ == capacity; }

    // One column draw: canvas column `to`, rows first .. end-1, from source
    // column `from`, rows first + shift .. end-1 + shift, all inside their
    // pictures. Nothing is drawn for first >= end. The list must not be full.
    void add(int32_t to, int32_t from, int32_t shift, int32_t first, int32_t end) {
        if (first >= end) return;
        if (count_ > 0) {
            Run &last = runs_[count_ - 1];
            if (last.shift == shift && last.first == first && last.end == end) {
                const int32_t toStep = to - last.to, fromStep = from - last.from;
                if (last.count == 1 && (toStep == 1 || toStep == -1) && (fromStep == 1 || fromStep == -1)) {
                    last.toStep = toStep, last.fromStep = fromStep, last.count = 2;
                    return;
                }
                if (last.count > 1 && to == last.to + last.count * last.toStep &&
                    from == last.from + last.count * last.fromStep) {
                    ++last.count;
                    return;
                }
            }
        }
        runs_[count_++] = {to, from, 1, 1, 1, shift, first, end};
    }

    // Writes the listed draws within canvas rows rowBegin .. rowEnd-1 and
    // empties the list. `canvas` and `source` address column 0 of row 0 of
    // their pictures, `canvasPitch` and `pitch` their row pitches.
    void draw(uint32_t *canvas, ptrdiff_t canvasPitch, const uint32_t *source, ptrdiff_t pitch, int32_t rowBegin,
              int32_t rowEnd) {
        for (int32_t band = rowBegin; band < rowEnd; band += bandRows) {
            const int32_t bandEnd = std::min(rowEnd, band + bandRows);
            for (int32_t k = 0; k < count_; ++k) drawRun(runs_[k], band, bandEnd, canvas, canvasPitch, source, pitch);
        }
        count_ = 0;
    }

private:
    struct Run {
        int32_t to, from, count;
        int32_t toStep, fromStep;
        int32_t shift, first, end;
    };

    static void drawRun(const Run &run, int32_t band, int32_t bandEnd, uint32_t *canvas, ptrdiff_t canvasPitch,
                        const uint32_t *source, ptrdiff_t pitch) {
        const int32_t from = std::max(band, run.first);
        const int32_t to = std::min(bandEnd, run.end);
        if (from >= to) return;
        const bool forward = run.toStep == run.fromStep;
        // A run stepping left in both pictures is the same pixels stepping
        // right from its other end.
        const int32_t toColumn = forward && run.toStep < 0 ? run.to - (run.count - 1) : run.to;
        const int32_t fromColumn = forward && run.fromStep < 0 ? run.from - (run.count - 1) : run.from;
        uint32_t *out = canvas + static_cast<ptrdiff_t>(from) * canvasPitch + toColumn;
        const uint32_t *in = source + (static_cast<ptrdiff_t>(from + run.shift) * pitch + fromColumn);
        if (!forward) {
            // Mirrored: canvas columns step one way, source columns the other.
            const int32_t step = run.toStep;
            for (int32_t r = from; r < to; ++r, out += canvasPitch, in += pitch)
                for (int32_t c = 0; c < run.count; ++c) out[c * step] = in[-c * step];
        } else if (run.count < 16) {
            // Narrow runs pixel by pixel: a call per row would cost more.
            for (int32_t r = from; r < to; ++r, out += canvasPitch, in += pitch)
                for (int32_t c = 0; c < run.count; ++c) out[c] = in[c];
        } else {
            const size_t bytes = static_cast<size_t>(run.count) * 4u;
            for (int32_t r = from; r < to; ++r, out += canvasPitch, in += pitch) std::memcpy(out, in, bytes);
        }
    }

    Run runs_[capacity];
    int32_t count_ = 0;
};

// The same for columns scaled vertically, each from one of two sources,
// over a background: canvas pixel (r, x) of a run takes pixel
// (((r - top) x step) >> 16, x) of its source for top <= r < top + rows,
// step in 16.16, and the background elsewhere.
class ScaledColumns {
public:
    static constexpr int32_t capacity = 512;
    static constexpr int32_t bandRows = ShiftedColumns::bandRows;

    bool full() const { return count_ == capacity; }
    int32_t columns() const { return columns_; }

    // The next column: `rows` rows of source `source` (0 or 1) from canvas
    // row `top` on, source row ((r - top) x step) >> 16 inside the source.
    void add(int32_t source, int32_t top, int32_t rows, int32_t step) {
        const int32_t column = columns_++;
        if (count_ > 0) {
            Run &last = runs_[count_ - 1];
            if (last.source == source && last.top == top && last.rows == rows && last.step == step) {
                ++last.count;
                return;
            }
        }
        runs_[count_++] = {column, 1, source, top, rows, step};
    }

    // Sources of more bytes than this are drawn asking ahead for the
    // source rows of the next band (see draw).
    static constexpr int64_t prefetchBytes = int64_t{4} << 20;

    // Writes canvas rows 0 .. height-1 of the chunk, band by band: each
    // band's pixels are set to `background` and then drawn over. `canvas`
    // and sources[i] address the chunk's first column in row 0 of their
    // pictures; canvasPitch and pitches[i] are their row pitches.
    //
    // A scaled column reads rows scattered over its source, which the
    // processor's own prefetching cannot follow; from sources of more than
    // a few megabytes (a 1080p picture has 8), which do not stay cached,
    // each of a band's reads waits on memory. There every read also asks for
    // the source row its run reads a band further down.
    void draw(uint32_t *canvas, ptrdiff_t canvasPitch, const uint32_t *const sources[2], const ptrdiff_t pitches[2],
              int32_t height, uint32_t background) {
        const bool ahead = static_cast<int64_t>(std::max(pitches[0], pitches[1])) * height * 4 > prefetchBytes;
        if (ahead) drawBands<true>(canvas, canvasPitch, sources, pitches, height, background);
        else drawBands<false>(canvas, canvasPitch, sources, pitches, height, background);
        count_ = 0;
        columns_ = 0;
    }

private:
    struct Run {
        int32_t column, count;
        int32_t source, top, rows, step;
    };

    template <bool Ahead>
    void drawBands(uint32_t *canvas, ptrdiff_t canvasPitch, const uint32_t *const sources[2],
                   const ptrdiff_t pitches[2], int32_t height, uint32_t background) {
        for (int32_t band = 0; band < height; band += bandRows) {
            const int32_t bandEnd = std::min(height, band + bandRows);
            for (int32_t r = band; r < bandEnd; ++r)
                std::fill_n(canvas + static_cast<ptrdiff_t>(r) * canvasPitch, columns_, background);
            for (int32_t k = 0; k < count_; ++k) {
                const Run &run = runs_[k];
                const int32_t from = std::max(band, run.top);
                const int32_t to = std::min(bandEnd, run.top + run.rows);
                const uint32_t *source = sources[run.source] + run.column;
                const ptrdiff_t pitch = pitches[run.source];
                uint32_t *out = canvas + static_cast<ptrdiff_t>(from) * canvasPitch + run.column;
                for (int32_t r = from; r < to; ++r, out += canvasPitch) {
                    const int64_t row = (static_cast<int64_t>(r - run.top) * run.step) >> 16;
                    const uint32_t *in = source + static_cast<ptrdiff_t>(row) * pitch;
                    if (Ahead && r + bandRows < run.top + run.rows) {
                        const int64_t next = (static_cast<int64_t>(r + bandRows - run.top) * run.step) >> 16;
                        __builtin_prefetch(source + static_cast<ptrdiff_t>(next) * pitch);
                    }
                    for (int32_t c = 0; c < run.count; ++c) out[c] = in[c];
                }
            }
        }
    }
    Run runs_[capacity];
    int32_t count_ = 0;
    int32_t columns_ = 0;
};

} // namespace op

#endif // OP_COLUMNSHIFT_H
