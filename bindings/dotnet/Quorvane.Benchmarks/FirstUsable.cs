// How soon a RealSpectrum of 2^20 planned EstimateThenMeasure is usable in a fresh .NET process:
// construction, the first Compute (on the estimate plan), and the time until the background
// measurement is ready. Each figure comes from a child process of its own, since a process plans a
// length once (FFTW's wisdom) and loads the native library once.
//
//   dotnet run -c Release -- --first-usable [runs [mode]] [--no-wait]
//       medians over runs (default 3) per window; mode EstimateThenMeasure (default) or Estimate;
//       --no-wait: the children do not wait for the measured plan and end with _exit (a normal exit
//       first finishes the background measurement, about 20 s at this length), so the last column
//       is left out
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.Linq;
using System.Runtime.InteropServices;

namespace Quorvane.Benchmarks
{
    internal static class FirstUsable
    {
        private const int N = 1 << 20;
        private const string ChildFlag = "--first-usable-child";
        private const string NoWaitFlag = "--no-wait";

        public static bool Handles(string[] args) => args.Length > 0 && (args[0] == "--first-usable" || args[0] == ChildFlag);

        public static int Run(string[] args)
        {
            bool wait = !args.Contains(NoWaitFlag);
            args = args.Where(a => a != NoWaitFlag).ToArray();
            if (args[0] == ChildFlag)
            {
                return Child((Window)Enum.Parse(typeof(Window), args[1]), (PlanningMode)Enum.Parse(typeof(PlanningMode), args[2]), wait);
            }
            int runs = args.Length > 1 ? int.Parse(args[1], CultureInfo.InvariantCulture) : 3;
            var mode = args.Length > 2 ? (PlanningMode)Enum.Parse(typeof(PlanningMode), args[2]) : PlanningMode.EstimateThenMeasure;
            string self = Environment.ProcessPath ?? throw new InvalidOperationException("no path to this executable");
            Console.WriteLine($"RealSpectrum(2^20, window, {mode}) in fresh processes, medians of {runs} runs, no wisdom");
            Console.WriteLine("| window | construction ms | usable (construction + first Compute) ms | second Compute ms | measured plan ready ms (EstimateThenMeasure) |");
            Console.WriteLine("|---|---:|---:|---:|---:|");
            foreach (Window window in new[] { Window.Rectangular, Window.Hann })
            {
                var figures = new List<double[]>();
                for (int i = 0; i < runs; i++)
                {
                    var start = new ProcessStartInfo(self) { RedirectStandardOutput = true, UseShellExecute = false };
                    start.ArgumentList.Add(ChildFlag);
                    start.ArgumentList.Add(window.ToString());
                    start.ArgumentList.Add(mode.ToString());
                    if (!wait)
                    {
                        start.ArgumentList.Add(NoWaitFlag);
                    }
                    using Process child = Process.Start(start) ?? throw new InvalidOperationException("cannot start " + self);
                    string line = child.StandardOutput.ReadToEnd().Trim();
                    child.WaitForExit();
                    if (child.ExitCode != 0)
                    {
                        throw new InvalidOperationException($"the child for {window} exited with {child.ExitCode}: {line}");
                    }
                    figures.Add(line.Split(' ').Select(v => double.Parse(v, CultureInfo.InvariantCulture)).ToArray());
                }
                string Median(int column) =>
                    figures.Select(f => f[column]).OrderBy(v => v).ElementAt(runs / 2).ToString("F1", CultureInfo.InvariantCulture);
                Console.WriteLine($"| {window} | {Median(0)} | {Median(1)} | {Median(2)} | {(mode == PlanningMode.EstimateThenMeasure && wait ? Median(3) : "–")} |");
            }
            return 0;
        }

        /// <summary>One fresh process's figures, in milliseconds: construction, usable, a second Compute, measured.</summary>
        [DllImport("libc", EntryPoint = "_exit")]
        private static extern void ExitAtOnce(int status);

        private static int Child(Window window, PlanningMode mode, bool wait)
        {
            var random = new Random(1);
            var block = new double[N];
            for (int i = 0; i < N; i++)
            {
                block[i] = 2 * random.NextDouble() - 1;
            }
            var spectrum = new double[N / 2 + 1];
            // The clock starts before the first call into the library, so loading it is counted.
            var clock = Stopwatch.StartNew();
            using var engine = new RealSpectrum(N, window, mode);
            double constructed = clock.Elapsed.TotalMilliseconds;
            engine.Compute(block, spectrum);
            double usable = clock.Elapsed.TotalMilliseconds;
            engine.Compute(block, spectrum);
            double second = clock.Elapsed.TotalMilliseconds - usable;
            if (!wait)
            {
                Console.WriteLine(string.Join(" ", new[] { constructed, usable, second, 0.0 }.Select(v => v.ToString("R", CultureInfo.InvariantCulture))));
                Console.Out.Flush();
                ExitAtOnce(0);
            }
            // Waiting here also spares the exit its wait: the library finishes a running measurement first.
            bool measured = engine.WaitUntilMeasured(TimeSpan.FromMinutes(5));
            double ready = clock.Elapsed.TotalMilliseconds;
            if (!measured && mode == PlanningMode.EstimateThenMeasure)
            {
                Console.WriteLine($"not measured after {ready} ms");
                return 1;
            }
            Console.WriteLine(string.Join(" ", new[] { constructed, usable, second, ready }.Select(v => v.ToString("R", CultureInfo.InvariantCulture))));
            return 0;
        }
    }
}
