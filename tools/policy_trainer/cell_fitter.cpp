/*
 * Builds a frequency map from measured frames in stages that depend on their order. Samples are
 * sorted into cells by their tile positions, each cell with enough frames gets a quantile of their
 * needed indices, and the gaps are filled from a previous map, from the same key line or from a
 * neighbouring line. Two smoothing fits and two running maxima then make the map non-decreasing in
 * both directions. Until the gaps are filled, -1 marks a cell without a value; if no cell has one,
 * the whole map becomes the top index.
 */
#include "cell_fitter.h"

#include <algorithm>
#include <cmath>

namespace trainer {

// A value equal to a threshold belongs to the tile above it: with thresholds 10 and 20, 9 gives 0,
// 10 gives 1 and 20 gives 2. Without thresholds the result is 0.
int TileOf(int value, const std::vector<int32_t>& thresholds)
{
    for (size_t i = 0; i < thresholds.size(); ++i) {
        if (thresholds[i] > value) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(thresholds.size());
}

// Reads the tile positions as digits of a number whose bases are the tile counts. With two
// thresholds on the first key and one on the second, row 2 and column 1 give 2 * 2 + 1 = 5. FitMap
// addresses its cells by the same formula, so both must change together.
size_t CellOf(const Inputs& inputs, const TileThresholds& tiles, const std::vector<int>& keys)
{
    size_t cell = 0;
    for (int k : keys) {
        const std::vector<int32_t>& t = tiles[static_cast<size_t>(k)];
        cell = cell * (t.size() + 1) + static_cast<size_t>(TileOf(inputs[static_cast<size_t>(k)], t));
    }
    return cell;
}

namespace {

// The lowest index at which at least the quantile of the frames made it.
int QuantileIndex(std::vector<int> need, double quantile)
{
    std::sort(need.begin(), need.end());
    const double q = std::max(0.0, std::min(1.0, quantile));
    // Rounded up so that at least the asked share is covered: 0.95 of 10 frames is 9.5, hence
    // position 10, the highest need. With 40 frames it is position 38, and two may need more.
    size_t pos = static_cast<size_t>(std::ceil(q * static_cast<double>(need.size())));
    // A quantile of 0 would otherwise point before the first entry. The list must not be empty,
    // which the caller ensures by asking for at least one sample.
    pos = std::max<size_t>(pos, 1);
    return need[std::min(pos, need.size()) - 1];
}

}  // namespace

// Values that already rise stay as they are; a drop is levelled to the weighted mean of its
// neighbours. With equal weights 1, 3, 2 becomes 1, 2.5, 2.5. The result has as many entries as
// values.
std::vector<double> Isotonic(const std::vector<double>& values, const std::vector<double>& weights)
{
    // Pool adjacent violators: blocks of (mean, weight, length).
    struct Block {
        double mean;
        double weight;
        size_t length;
    };
    std::vector<Block> blocks;
    for (size_t i = 0; i < values.size(); ++i) {
        // A missing or non-positive weight counts as 1, which also keeps the division below away
        // from zero.
        const double w = i < weights.size() && weights[i] > 0 ? weights[i] : 1.0;
        blocks.push_back({values[i], w, 1});
        // A loop, not a single test: merging lowers the mean of the left block, which may now lie
        // below the block before it.
        while (blocks.size() >= 2 && blocks[blocks.size() - 2].mean > blocks.back().mean) {
            Block b = blocks.back();
            blocks.pop_back();
            Block& a = blocks.back();
            a.mean = (a.mean * a.weight + b.mean * b.weight) / (a.weight + b.weight);
            a.weight += b.weight;
            a.length += b.length;
        }
    }
    std::vector<double> out;
    for (const Block& b : blocks) {
        out.insert(out.end(), b.length, b.mean);
    }
    return out;
}

// Takes at most two keys: the size covers only the first two, while CellOf folds in every key it
// is given. Without keys the map is a single cell.
std::vector<uint8_t> FitMap(const std::vector<Sample>& samples, const TileThresholds& tiles,
                            const std::vector<int>& keys, int domain, const std::vector<int64_t>& freqsKhz,
                            const FitOptions& options,
                            const std::vector<uint8_t>& previous)
{
    const size_t rows = keys.empty() ? 1 : tiles[static_cast<size_t>(keys[0])].size() + 1;
    const size_t cols = keys.size() < 2 ? 1 : tiles[static_cast<size_t>(keys[1])].size() + 1;
    const size_t size = rows * cols;
    // Map entries are bytes, so states beyond index 255 cannot be expressed and are left out.
    const int states = static_cast<int>(std::min<size_t>(freqsKhz.size(), 256));
    const int top = std::max(0, states - 1);
    const std::vector<int32_t> none;
    const std::vector<int32_t>& rowBounds = keys.empty() ? none : tiles[static_cast<size_t>(keys[0])];
    // Upper bound of the load of row r; the open last row counts one step more.
    auto bound = [&](size_t r) -> double {
        if (r < rowBounds.size()) {
            return rowBounds[r];
        }
        if (rowBounds.empty()) {
            return 1.0;
        }
        const double step = rowBounds.size() >= 2 ? rowBounds.back() - rowBounds[rowBounds.size() - 2] : rowBounds.back();
        return rowBounds.back() + step;
    };
    // The lowest state that runs load / from times the work of state v in time.
    auto scaled = [&](int v, double ratio) {
        if (states == 0) {
            return 0;
        }
        const double want = static_cast<double>(freqsKhz[static_cast<size_t>(std::min(v, top))]) * ratio;
        for (int i = 0; i < states; ++i) {
            if (static_cast<double>(freqsKhz[static_cast<size_t>(i)]) >= want) {
                return std::max(i, v);
            }
        }
        return top;
    };

    std::vector<std::vector<int>> need(size);
    for (const Sample& s : samples) {
        if (domain < 0 || static_cast<size_t>(domain) >= s.minIndex.size()) {
            continue;
        }
        // A frame that needs more than the highest state is counted as needing the highest.
        need[CellOf(s.inputs, tiles, keys)].push_back(std::min(s.minIndex[static_cast<size_t>(domain)], top));
    }
    std::vector<int> value(size, -1);
    for (size_t c = 0; c < size; ++c) {
        // Even a minSamples of 0 or less requires one frame, since QuantileIndex cannot take an
        // empty list.
        if (static_cast<int>(need[c].size()) >= std::max(1, options.minSamples)) {
            value[c] = QuantileIndex(need[c], options.quantile);
        } else if (previous.size() == size) {
            value[c] = std::min<int>(previous[c], top);
        }
    }
    // Cell (row r, column c) is at r * cols + c: the first key varies slowest.
    std::vector<bool> lineHasData(cols, false);
    for (size_t c = 0; c < cols; ++c) {
        // rows stands for "none found". The search runs from the highest load downwards and stops
        // at the first cell with a value.
        size_t last = rows;
        for (size_t r = rows; r-- > 0 && last == rows;) {
            if (value[r * cols + c] >= 0) {
                last = r;
            }
        }
        if (last == rows) {
            continue;
        }
        lineHasData[c] = true;
        for (size_t r = last + 1; r < rows; ++r) {
            // The growth starts from the last known cell, not from row to row, so rounding up to a
            // state does not add up. The lower limit of 1 avoids a division by a zero bound.
            value[r * cols + c] = scaled(value[last * cols + c], bound(r) / std::max(1.0, bound(last)));
        }
        int above = value[last * cols + c];
        // Going down the load, each empty cell takes the value of the closest filled cell above
        // it, a choice that errs towards the higher frequency.
        for (size_t r = last; r-- > 0;) {
            int& v = value[r * cols + c];
            if (v >= 0) {
                above = v;
            } else {
                v = above;
            }
        }
    }
    for (size_t c = 0; c < cols; ++c) {
        if (lineHasData[c]) {
            continue;
        }
        size_t from = cols;
        // The distance grows by one each turn, and at equal distance the lower line wins because
        // it is tested first.
        for (size_t d = 1; d < cols && from == cols; ++d) {
            if (c >= d && lineHasData[c - d]) {
                from = c - d;
            } else if (c + d < cols && lineHasData[c + d]) {
                from = c + d;
            }
        }
        // No source means that no line at all has data; the cells then keep -1 through the fits
        // and become top at the end.
        if (from != cols) {
            for (size_t r = 0; r < rows; ++r) {
                value[r * cols + c] = value[r * cols + from];
            }
        }
    }
    // Along the load, the closest non-decreasing line to the cells' values,
    // weighted by their frames, so that one thin cell with a late frame does
    // not lift every cell above it; a filled cell counts as one frame.
    for (size_t c = 0; c < cols; ++c) {
        std::vector<double> v(rows);
        std::vector<double> w(rows);
        for (size_t r = 0; r < rows; ++r) {
            v[r] = value[r * cols + c];
            w[r] = std::max<double>(1.0, static_cast<double>(need[r * cols + c].size()));
        }
        const std::vector<double> fitted = Isotonic(v, w);
        for (size_t r = 0; r < rows; ++r) {
            // A fitted mean between two states goes up, 2.4 to 3. The small subtraction keeps a
            // rounding error such as 2.0000000001 from costing a whole state.
            value[r * cols + c] = static_cast<int>(std::ceil(fitted[r] - 1e-9));
        }
    }
    for (size_t r = 0; r < rows; ++r) {
        std::vector<double> v(cols);
        std::vector<double> w(cols);
        for (size_t c = 0; c < cols; ++c) {
            v[c] = value[r * cols + c];
            w[c] = std::max<double>(1.0, static_cast<double>(need[r * cols + c].size()));
        }
        const std::vector<double> fitted = Isotonic(v, w);
        for (size_t c = 0; c < cols; ++c) {
            value[r * cols + c] = static_cast<int>(std::ceil(fitted[c] - 1e-9));
        }
    }
    // Rounding up after each fit can leave a step down along the load.
    for (size_t c = 0; c < cols; ++c) {
        for (size_t r = 1; r < rows; ++r) {
            value[r * cols + c] = std::max(value[r * cols + c], value[(r - 1) * cols + c]);
        }
    }
    // This second pass does not undo the first: running maxima along the rows of a map that
    // already rises down its columns leave the columns rising.
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 1; c < cols; ++c) {
            value[r * cols + c] = std::max(value[r * cols + c], value[r * cols + c - 1]);
        }
    }
    std::vector<uint8_t> map(size);
    for (size_t c = 0; c < size; ++c) {
        map[c] = static_cast<uint8_t>(std::max(0, std::min(value[c] < 0 ? top : value[c], top)));
    }
    return map;
}

}  // namespace trainer
