// Times every filter kernel of this build on one file, in blocks as the
// streams read it, for a quick look at the vector kernels' gain:
//   kernel_bench FILE [RUNS] [BLOCK]
// Prints, per kernel, the best run's MB/s and its ratio to the scalar one;
// the stopping kernels are called again at each "<" as the streams do when
// progress lines are written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/filter.hpp"

using namespace tagsnip;

namespace {

std::vector<byte> input, output;
size_t block = 1 << 16;

// One pass over the input; returns the output size, so that it is used.
template <class Run>
size_t pass(Run run)
{
    size_t total = 0;
    bool tag = false;
    for (size_t at = 0; at < input.size(); at += block) {
        const byte* p = input.data() + at;
        const byte* end = p + (input.size() - at < block ? input.size() - at : block);
        byte* o = output.data();
        if (run(p, end, o, tag) == Stop::end)
            break;
        total += static_cast<size_t>(o - output.data());
    }
    return total;
}

template <class Run>
double best_mbs(Run run, int runs, size_t& bytes_out)
{
    double best = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        bytes_out = pass(run);
        std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        double mbs = static_cast<double>(input.size()) / 1e6 / dt.count();
        best = mbs > best ? mbs : best;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kernel_bench FILE [RUNS] [BLOCK]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (argc > 3)
        block = std::strtoul(argv[3], nullptr, 10);
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    byte buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;)
        input.insert(input.end(), buf, buf + n);
    std::fclose(f);
    output.resize(2 * block + kStripSlack);

    Kernel ks[8];
    size_t nk = kernels(ks, 8);
    double scalar_all = 0, scalar_each = 0;
    std::printf("%zu bytes, blocks of %zu, best of %d\n", input.size(), block, runs);
    for (size_t i = 0; i < nk; ++i) {
        uint64_t lts = 0;
        size_t out_all = 0, out_each = 0;
        StripAllFn all = ks[i].all;
        double a = best_mbs([&](const byte*& p, const byte* end, byte*& o, bool& tag) {
            return all(p, end, o, tag, lts);
        }, runs, out_all);
        StripFn each = ks[i].fn;
        double e = best_mbs([&](const byte*& p, const byte* end, byte*& o, bool& tag) {
            Stop s;
            while ((s = each(p, end, o, tag)) == Stop::tag) {
            }
            return s;
        }, runs, out_each);
        if (i == 0) {
            scalar_all = a;
            scalar_each = e;
        }
        std::printf("%-8s all %8.1f MB/s (x%.2f)   each %8.1f MB/s (x%.2f)   out %zu\n", ks[i].name,
                    a, a / scalar_all, e, e / scalar_each, out_all);
        if (out_all != out_each)
            std::printf("%-8s output sizes differ: %zu and %zu\n", ks[i].name, out_all, out_each);
    }
    return 0;
}
