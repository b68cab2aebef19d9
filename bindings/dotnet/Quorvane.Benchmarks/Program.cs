// BenchmarkDotNet benchmarks of FFTCalculator.Calculate against the managed FFT libraries a .NET
// developer would use instead, and against one bare P/Invoke of the native calculate.
//
//   dotnet run -c Release -- --check            checks every peer against this library, no timing
//   dotnet run -c Release -- --job short        checks, then times everything (BenchmarkDotNet options
//                                               such as --filter pass through)
//   dotnet run -c Release -- --first-usable     how soon a planned-in-the-background engine of 2^20
//                                               is usable in a fresh process (FirstUsable.cs)
//   dotnet run -c Release -- --native-side-by-side BUILT-IN-DIR SYSTEM-DIR
//                                               the same, with two BenchmarkDotNet jobs that differ
//                                               only in the libquorvane.so they load (the folders
//                                               go first on LD_LIBRARY_PATH): the packaged one with
//                                               FFTW built in, and one over the system FFTW; the
//                                               peers run in the first job only
// The native library comes from QuorvaneNativeDir (an environment variable or MSBuild property
// naming the CMake build directory; not with --native-side-by-side, where the build must not copy
// one beside the assemblies); scripts/dotnet_bench.sh sets it up.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using BenchmarkDotNet.Attributes;
using BenchmarkDotNet.Configs;
using BenchmarkDotNet.Filters;
using BenchmarkDotNet.Jobs;
using BenchmarkDotNet.Reports;
using BenchmarkDotNet.Running;

namespace Quorvane.Benchmarks
{
    internal static class Peers
    {
        public static readonly int[] AllLengths = { 64, 1024, 4096, 65536, 1000, 4095 };

        private static bool Any(int n) => true;

        // NAudio's float transform builds its twiddle factors by a float recurrence, and its error
        // grows past single precision from N = 1024 on (the check shows by how much): it is timed
        // only where it agrees.
        private static bool NAudioAgrees(int n) => n == 64;

        public static readonly (string Name, Func<short[], Spectrum> Make, Func<int, bool> Timed)[] All =
        {
            ("Quorvane", s => new QuorvaneSpectrum(s), Any),
            ("BoundNative", s => new BoundNativeSpectrum(s), Any),
            ("MathNetComplex", s => new MathNetComplexSpectrum(s), Any),
            ("MathNetReal", s => new MathNetRealSpectrum(s), Any),
            ("FftSharp", s => new FftSharpSpectrum(s), Any),
            ("NWavesRealFft", s => new NWavesRealSpectrum(s), Spectrum.IsPowerOfTwo),
            ("NWavesRealFft64", s => new NWavesReal64Spectrum(s), Spectrum.IsPowerOfTwo),
            ("NAudio", s => new NAudioSpectrum(s), NAudioAgrees),
        };

        /// <summary>The same block for every peer: full-scale pseudo-random samples.</summary>
        public static short[] Block(int n)
        {
            var random = new Random(n);
            var samples = new short[n];
            for (int i = 0; i < n; i++)
            {
                samples[i] = (short)random.Next(short.MinValue, short.MaxValue + 1);
            }
            return samples;
        }

        /// <summary>Makes a peer and checks its result against this library's; throws when they disagree.</summary>
        public static Spectrum MakeChecked(string name, int n, out double difference)
        {
            var entry = All.Single(p => p.Name == name);
            short[] samples = Block(n);
            using var ours = new QuorvaneSpectrum((short[])samples.Clone());
            ours.Compute();
            double[] expected = ours.Result();
            Spectrum peer = entry.Make(samples);
            peer.Compute();
            double[] actual = peer.Result();
            difference = 0;
            for (int k = 0; k < expected.Length; k++)
            {
                difference = Math.Max(difference, Math.Abs(actual[k] - expected[k]));
            }
            if (actual.Length != expected.Length || !(difference <= peer.Tolerance))
            {
                peer.Dispose();
                throw new InvalidOperationException(
                    $"{name} disagrees with Quorvane at N = {n}: largest difference {difference:E2} > {peer.Tolerance:E0}");
            }
            return peer;
        }

        public static int CheckAll()
        {
            int failures = 0;
            foreach (int n in AllLengths)
            {
                foreach (var entry in All.Where(p => p.Timed(n) || (p.Name == "NAudio" && Spectrum.IsPowerOfTwo(n))))
                {
                    bool timed = entry.Timed(n);
                    try
                    {
                        using Spectrum peer = MakeChecked(entry.Name, n, out double difference);
                        Console.WriteLine($"N = {n,6}  {entry.Name,-16} agrees, largest difference {difference:E2}");
                    }
                    catch (InvalidOperationException e) when (!timed)
                    {
                        Console.WriteLine("not timed: " + e.Message);
                    }
                    catch (InvalidOperationException e)
                    {
                        Console.Error.WriteLine("DISAGREES: " + e.Message);
                        failures++;
                    }
                }
            }
            return failures;
        }
    }

    public abstract class SpectrumBenchmarks
    {
        private readonly Dictionary<string, Spectrum> mPeers = new Dictionary<string, Spectrum>();

        public abstract int Length { get; }

        protected abstract IEnumerable<string> PeerNames { get; }

        [GlobalSetup]
        public void Setup()
        {
            foreach (string name in PeerNames)
            {
                mPeers[name] = Peers.MakeChecked(name, Length, out _);
            }
            // Which libquorvane this process runs (in the log): the side-by-side jobs differ in it alone.
            if (System.IO.File.Exists("/proc/self/maps"))
            {
                string? library = System.IO.File.ReadLines("/proc/self/maps")
                    .Select(line => line.Split(' ', StringSplitOptions.RemoveEmptyEntries).LastOrDefault())
                    .FirstOrDefault(path => path != null && path.Contains("libquorvane", StringComparison.Ordinal));
                Console.WriteLine($"// libquorvane loaded: {library ?? "none"}");
            }
        }

        [GlobalCleanup]
        public void Cleanup()
        {
            foreach (Spectrum peer in mPeers.Values)
            {
                peer.Dispose();
            }
            mPeers.Clear();
        }

        protected void Run(string name) => mPeers[name].Compute();
    }

    /// <summary>The peers that take any length.</summary>
    public class AnyLength : SpectrumBenchmarks
    {
        [Params(64, 1024, 4096, 65536, 1000, 4095)]
        public int N { get; set; }

        public override int Length => N;

        protected override IEnumerable<string> PeerNames =>
            new[] { "Quorvane", "BoundNative", "MathNetComplex", "MathNetReal", "FftSharp" };

        [Benchmark(Baseline = true)] public void Quorvane() => Run("Quorvane");
        [Benchmark] public void BoundNative() => Run("BoundNative");
        [Benchmark] public void MathNetComplex() => Run("MathNetComplex");
        [Benchmark] public void MathNetReal() => Run("MathNetReal");
        [Benchmark] public void FftSharp() => Run("FftSharp");
    }

    /// <summary>The peers limited to powers of two.</summary>
    public class PowerOfTwo : SpectrumBenchmarks
    {
        [Params(64, 1024, 4096, 65536)]
        public int N { get; set; }

        public override int Length => N;

        protected override IEnumerable<string> PeerNames =>
            new[] { "Quorvane", "NWavesRealFft", "NWavesRealFft64" };

        [Benchmark(Baseline = true)] public void Quorvane() => Run("Quorvane");
        [Benchmark] public void NWavesRealFft() => Run("NWavesRealFft");
        [Benchmark] public void NWavesRealFft64() => Run("NWavesRealFft64");
    }

    /// <summary>NAudio, at the lengths where its result agrees with this library's.</summary>
    public class NAudioWhereAccurate : SpectrumBenchmarks
    {
        [Params(64)]
        public int N { get; set; }

        public override int Length => N;

        protected override IEnumerable<string> PeerNames => new[] { "Quorvane", "NAudio" };

        [Benchmark(Baseline = true)] public void Quorvane() => Run("Quorvane");
        [Benchmark] public void NAudio() => Run("NAudio");
    }

    public static class Program
    {
        public static int Main(string[] args)
        {
            if (FirstUsable.Handles(args))
            {
                return FirstUsable.Run(args);
            }
            int failures = Peers.CheckAll();
            if (failures > 0)
            {
                Console.Error.WriteLine($"{failures} peer results disagree with Quorvane: not timing anything");
                return 1;
            }
            if (args.Contains("--check"))
            {
                return 0;
            }
            IConfig config = DefaultConfig.Instance;
            int sideBySide = Array.IndexOf(args, "--native-side-by-side");
            if (sideBySide >= 0)
            {
                if (sideBySide + 2 >= args.Length)
                {
                    Console.Error.WriteLine("--native-side-by-side needs two folders: the built-in FFTW's libquorvane.so, the system FFTW's");
                    return 2;
                }
                config = SideBySide(args[sideBySide + 1], args[sideBySide + 2]);
                args = args.Take(sideBySide).Concat(args.Skip(sideBySide + 3)).ToArray();
            }
            if (!args.Contains("--filter"))
            {
                args = args.Concat(new[] { "--filter", "*" }).ToArray();
            }
            Summary[] summaries = BenchmarkSwitcher.FromTypes(new[] { typeof(AnyLength), typeof(PowerOfTwo), typeof(NAudioWhereAccurate) })
                .Run(args, config).ToArray();
            if (sideBySide >= 0)
            {
                PrintSideBySide(summaries);
            }
            PrintCombined(summaries);
            return summaries.Any(s => s.HasCriticalValidationErrors || s.Reports.Any(r => !r.Success)) ? 1 : 0;
        }

        private const string BuiltInJob = "BuiltInFFTW";
        private const string SystemJob = "SystemFFTW";

        /// <summary>
        /// Two short-run jobs that differ only in the folder first on LD_LIBRARY_PATH, so in the
        /// libquorvane.so they load; the system one runs this library's own cases alone.
        /// </summary>
        private static IConfig SideBySide(string builtIn, string system)
        {
            Job Loading(string folder, string id) =>
                Job.ShortRun.WithEnvironmentVariables(new BenchmarkDotNet.Jobs.EnvironmentVariable(
                    "LD_LIBRARY_PATH", System.IO.Path.GetFullPath(folder))).WithId(id);
            return DefaultConfig.Instance
                .AddJob(Loading(builtIn, BuiltInJob))
                .AddJob(Loading(system, SystemJob))
                .AddFilter(new SimpleFilter(b => b.Job.Id == BuiltInJob ||
                                                 b.Descriptor.WorkloadMethod.Name is "Quorvane" or "BoundNative"));
        }

        /// <summary>Calculate and the bare P/Invoke per N, with each FFTW, and the speed-ups.</summary>
        private static void PrintSideBySide(Summary[] summaries)
        {
            var medians = new Dictionary<(int N, string Method, string Job), double>();
            foreach (BenchmarkReport report in summaries.SelectMany(s => s.Reports))
            {
                if (report.ResultStatistics == null)
                {
                    continue;
                }
                var key = ((int)report.BenchmarkCase.Parameters["N"], report.BenchmarkCase.Descriptor.WorkloadMethod.Name,
                           report.BenchmarkCase.Job.Id);
                double median = report.ResultStatistics.Median / 1000.0;
                medians[key] = medians.TryGetValue(key, out double seen) ? Math.Min(seen, median) : median;
            }
            var culture = CultureInfo.InvariantCulture;
            Console.WriteLine();
            Console.WriteLine("| N | Calculate, built-in FFTW µs | Calculate, system FFTW µs | speed-up | bare P/Invoke, built-in µs | bare P/Invoke, system µs | speed-up |");
            Console.WriteLine("|---:|---:|---:|---:|---:|---:|---:|");
            foreach (int n in Peers.AllLengths.Where(n => medians.Keys.Any(key => key.N == n)))
            {
                string Row(string method)
                {
                    bool both = medians.TryGetValue((n, method, BuiltInJob), out double builtIn) &
                                medians.TryGetValue((n, method, SystemJob), out double system);
                    return both ? $"{builtIn.ToString("F3", culture)} | {system.ToString("F3", culture)} | {(system / builtIn).ToString("F2", culture)}×"
                                : "n/a | n/a | n/a";
                }
                Console.WriteLine($"| {n} | {Row("Quorvane")} | {Row("BoundNative")} |");
            }
        }

        /// <summary>
        /// One table of medians (µs) per N, with the ratios the goals are stated in (side by side:
        /// of the built-in FFTW's job, where the peers ran).
        /// </summary>
        private static void PrintCombined(Summary[] summaries)
        {
            var medians = new Dictionary<(int N, string Method), double>();
            foreach (BenchmarkReport report in summaries.SelectMany(s => s.Reports))
            {
                if (report.ResultStatistics == null)
                {
                    continue;
                }
                if (report.BenchmarkCase.Job.Id == SystemJob)
                {
                    continue;
                }
                int n = (int)report.BenchmarkCase.Parameters["N"];
                string method = report.BenchmarkCase.Descriptor.WorkloadMethod.Name;
                // Quorvane runs in every class: keep the fastest of its medians.
                double median = report.ResultStatistics.Median / 1000.0;
                medians[(n, method)] = medians.TryGetValue((n, method), out double seen) ? Math.Min(seen, median) : median;
            }
            string[] peers = { "MathNetComplex", "MathNetReal", "FftSharp", "NWavesRealFft", "NWavesRealFft64", "NAudio" };
            var culture = CultureInfo.InvariantCulture;
            Console.WriteLine();
            Console.WriteLine("| N | Quorvane µs | bound native µs | " + string.Join(" | ", peers.Select(p => p + " µs")) +
                              " | fastest peer / Quorvane | Quorvane / bound native |");
            Console.WriteLine("|---:|---:|---:|" + string.Concat(peers.Select(_ => "---:|")) + "---:|---:|");
            foreach (int n in Peers.AllLengths)
            {
                if (!medians.TryGetValue((n, "Quorvane"), out double ours))
                {
                    continue;
                }
                string Cell(string method) =>
                    medians.TryGetValue((n, method), out double v) ? v.ToString("F3", culture) : "n/a";
                double fastest = peers.Where(p => medians.ContainsKey((n, p))).Select(p => medians[(n, p)]).DefaultIfEmpty(double.NaN).Min();
                double native = medians.TryGetValue((n, "BoundNative"), out double b) ? b : double.NaN;
                Console.WriteLine($"| {n} | {Cell("Quorvane")} | {Cell("BoundNative")} | " +
                                  string.Join(" | ", peers.Select(Cell)) +
                                  $" | {(fastest / ours).ToString("F1", culture)}× | {(ours / native).ToString("F3", culture)} |");
            }
        }
    }
}
