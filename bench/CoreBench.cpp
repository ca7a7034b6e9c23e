// Cost per stereo frame of the literal reference and the real core, without JUCE.
// items_per_second is frames per second: ns/frame = 1e9 / items_per_second.
#include "BenchInput.h"
#include "harness/CoreParameters.h"
#include "Core/CDSP.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace
{
using namespace bench;

// Argument: the material.
void BM_ReferencePerFrame (benchmark::State& state)
{
    // Any material other than quietMaterial selects the dense programme, and the label names the
    // one that runs.
    const auto& x = input (state.range (0));
    state.SetLabel (nameOf (state.range (0)));
    const auto s = settings();
    ReferenceCompressor ref;
    const size_t n = x.left.size();
    // Flush-to-zero is set before the timed loop and restored only when the function returns, so
    // the quiet material's decaying envelopes cost what they cost on the audio thread.
    ScopedFlushToZero ftz;
    for (auto _ : state)
    {
        for (size_t i = 0; i < n; ++i)
        {
            // The filters are redesigned at frames 0, 512, 1024 and so on, so each frame carries
            // one design's cost spread over 512 frames.
            if (i % 512 == 0) ref.designFilters (s.hpf, s.lpf, fs);
            double l, r;
            ref.process (x.left[i], x.right[i], 0, 0, &l, &r, fs, s, false);
            // Sinking both outputs stops the compiler from dropping process calls whose results
            // are unused.
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    // Counting frames per pass times passes makes items_per_second a frame rate, whatever the
    // material's length.
    state.SetItemsProcessed ((int64_t) state.iterations() * (int64_t) n);
}

void BM_CorePerFrame (benchmark::State& state)
{
    const auto& x = input (state.range (0));
    state.SetLabel (nameOf (state.range (0)));
    const auto s = settings();
    CDSP core;
    core.prepare (fs);
    // Here the reference only designs the coefficients, which are copied into both of the core's
    // two filter sections every 512 frames, as in the reference loop.
    ReferenceCompressor design;
    const size_t n = x.left.size();
    ScopedFlushToZero ftz;
    for (auto _ : state)
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (i % 512 == 0)
            {
                design.designFilters (s.hpf, s.lpf, fs);
                for (int k = 0; k < 2; ++k)
                    core.setFilterDesign (k, design.B0[k], design.B1[k], design.B2[k], design.A0[k], design.A1[k], design.A2[k]);
            }
            double l, r;
            core.DoProcess (x.left[i], x.right[i], 0, 0, &l, &r, fs, s.input, s.output, s.dryWet, s.threshold,
                            s.ratio, s.attack, s.release, s.knee, s.link, s.peakRms, s.sideChain, s.midSide,
                            s.autoRelease, s.limiter, false);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (int64_t) n);
}

// The block entry as the plug-in drives it: filters designed per block.
// Arguments: the vector unit at most (0 SSE2, 1 AVX2, 2 AVX-512: the best this process
// has, which GLIBC_TUNABLES=glibc.cpu.hwcaps=... narrows); the material; the block size.
void BM_CoreBlock (benchmark::State& state)
{
    const auto& x = input (state.range (1));
    const auto s = settings();
    CDSP core;
    core.prepare (fs);
    // The requested path is narrowed to what the processor has, so the label reads the path back.
    // For example, asking for 2 on an AVX2-only machine runs and labels AVX2.
    core.setVectorPath ((vectormath::Path) state.range (0));
    state.SetLabel (std::string (vectormath::nameOf (core.getVectorPath())) + ", " + nameOf (state.range (1))
                    + ", blocks of " + std::to_string (state.range (2)));
    ReferenceCompressor design;
    // The settings never change, so the design is done once. Only the copy into the core is
    // repeated per block.
    design.designFilters (s.hpf, s.lpf, fs);
    const CDSP::Parameters p = coreParameters (s);
    const int block = (int) state.range (2);
    // This rounds down to whole blocks. For example, 1000 frames in blocks of 64 would run 15
    // blocks and 960 frames, and the item count below uses the same n.
    const int n = (int) x.left.size() / block * block;
    // processBlock works in place, so each block is first copied from the constant input. Without
    // that copy, later passes would compress audio that was already compressed.
    std::vector<double> l ((size_t) block), r ((size_t) block);
    ScopedFlushToZero ftz;
    for (auto _ : state)
    {
        for (int start = 0; start < n; start += block)
        {
            for (int k = 0; k < 2; ++k)
                core.setFilterDesign (k, design.B0[k], design.B1[k], design.B2[k], design.A0[k], design.A1[k], design.A2[k]);
            std::copy (x.left.begin() + start, x.left.begin() + start + block, l.begin());
            std::copy (x.right.begin() + start, x.right.begin() + start + block, r.begin());
            // Without a sidechain, and with false as the last flag, both channels are processed in
            // stereo.
            core.processBlock (l.data(), r.data(), nullptr, nullptr, block, fs, p, false);
            benchmark::DoNotOptimize (l.data());
        }
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * n);
    // Stereo streams at 48 kHz that one core keeps up with on this path.
    state.counters["instances"] = benchmark::Counter ((double) state.iterations() * n / 48000.0, benchmark::Counter::kIsRate);
}

// Returns the text after the first "model name" line's colon and space, or "unknown" when the file
// is missing or has no such line.
std::string machineModel()
{
    std::ifstream cpuinfo ("/proc/cpuinfo");
    for (std::string line; std::getline (cpuinfo, line);)
        if (line.rfind ("model name", 0) == 0 && line.find (':') != std::string::npos)
            return line.substr (line.find (':') + 2);
    return "unknown";
}

} // namespace

BENCHMARK (BM_ReferencePerFrame)->Arg (denseMaterial)->Arg (quietMaterial)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CorePerFrame)->Arg (denseMaterial)->Arg (quietMaterial)->Unit (benchmark::kMillisecond);
// This registers 3 paths × 2 materials × 3 block sizes, 18 runs.
BENCHMARK (BM_CoreBlock)->ArgsProduct ({ { 0, 1, 2 }, { denseMaterial, quietMaterial }, { 32, 64, 512 } })->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // The machine and its best vector path go into the report's context before any run starts.
    benchmark::AddCustomContext ("machine", machineModel());
    benchmark::AddCustomContext ("best vector path", vectormath::nameOf (vectormath::bestPath()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
