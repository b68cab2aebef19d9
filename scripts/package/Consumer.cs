// The package's consumer test, run on each runtime identifier the package ships from a
// self-contained publish: the calculator's failure points, spectra against a direct DFT, the
// real-input engine and planning. Prints one line per failed check and exits with 1 if any failed.
using System;
using System.Globalization;
using System.IO;
using System.Linq;
using Quorvane;

int failures = 0;
void Check(bool condition, string what)
{
    if (!condition)
    {
        ++failures;
        Console.Error.WriteLine("FAILED: " + what);
    }
}
void Throws<T>(string what, Action action) where T : Exception
{
    try
    {
        action();
        Check(false, $"{what}: no exception, {typeof(T).Name} expected");
    }
    catch (Exception e)
    {
        Check(e.GetType() == typeof(T), $"{what}: {e.GetType().Name} ({e.Message}), {typeof(T).Name} expected");
    }
}

// |X[k]| / N of the samples read as s / 32768, k = 0..N/2, summed directly.
double[] ReferenceSpectrum(short[] samples)
{
    int n = samples.Length;
    var result = new double[n / 2 + 1];
    for (int k = 0; k <= n / 2; ++k)
    {
        double re = 0, im = 0;
        for (int t = 0; t < n; ++t)
        {
            double angle = -2.0 * Math.PI * ((long)k * t % n) / n;
            re += samples[t] / 32768.0 * Math.Cos(angle);
            im += samples[t] / 32768.0 * Math.Sin(angle);
        }
        result[k] = Math.Sqrt(re * re + im * im) / n;
    }
    return result;
}
double MaxDifference(double[] a, double[] b)
{
    double worst = 0;
    for (int i = 0; i < a.Length; ++i)
        worst = Math.Max(worst, Math.Abs(a[i] - b[i]));
    return worst;
}

var random = new Random(18);
// Powers of two, an odd length, a prime and a length of one: FFTW takes different codelets for each.
foreach (int n in new[] { 1, 2, 16, 100, 127, 256 })
{
    var samples = new short[n];
    for (int i = 0; i < n; ++i)
        samples[i] = (short)random.Next(short.MinValue, short.MaxValue + 1);
    double[] expected = ReferenceSpectrum(samples);

    var spectrum = new double[n / 2 + 1];
    using (var calculator = new FFTCalculator(n, samples, spectrum))
        calculator.Calculate();
    double error = MaxDifference(spectrum, expected);
    Check(error < 1e-12, $"FFTCalculator at N = {n} differs from the direct DFT by {error}");

    var real = new double[n / 2 + 1];
    using (var engine = new RealSpectrum(n, Window.Rectangular))
        engine.Compute(samples, real);
    error = MaxDifference(real, expected);
    Check(error < 1e-12, $"RealSpectrum (rectangular) at N = {n} differs from the direct DFT by {error}");

    // The span overloads, which only the net8.0 assembly has: a float block of the same samples
    // (at full scale 1.0), into the middle of a larger buffer whose ends stay untouched.
    var floats = Array.ConvertAll(samples, v => v / 32768f);
    var buffer = new double[n / 2 + 3];
    buffer[0] = buffer[^1] = -1.0;
    using (var engine = new RealSpectrum(n, Window.Rectangular))
        engine.Compute(new ReadOnlySpan<float>(floats), buffer.AsSpan(1, n / 2 + 1));
    error = MaxDifference(buffer[1..^1], expected);
    Check(error < 1e-12 && buffer[0] == -1.0 && buffer[^1] == -1.0,
          $"RealSpectrum.Compute(ReadOnlySpan<float>, Span<double>) at N = {n} differs from the direct DFT by {error}" +
          $" or wrote outside its span ({buffer[0]}, {buffer[^1]})");
}

// The calculator's failure points, each with the exception its documentation names.
short[] four = { 16384, 0, -16384, 0 };
Throws<ArgumentOutOfRangeException>("FFTCalculator with N = 0", () => new FFTCalculator(0, four, new double[3]).Dispose());
Throws<NullReferenceException>("Calculate without samples", () =>
{
    using var calculator = new FFTCalculator(4, null, new double[3]);
    calculator.Calculate();
});
Throws<IndexOutOfRangeException>("Calculate with 3 of 4 samples", () =>
{
    using var calculator = new FFTCalculator(4, new short[3], new double[3]);
    calculator.Calculate();
});
Throws<ObjectDisposedException>("Calculate after Dispose", () =>
{
    var calculator = new FFTCalculator(4, four, new double[3]);
    calculator.Dispose();
    calculator.Calculate();
});
Throws<ArgumentOutOfRangeException>("RealSpectrum with N = 0", () => new RealSpectrum(0, Window.Rectangular).Dispose());
Throws<ArgumentException>("RealSpectrum into 2 of 3 bins", () =>
{
    using var engine = new RealSpectrum(4, Window.Rectangular);
    engine.Compute(four, new double[2]);
});

// Planning: wisdom out and back in, a missing file refused, the time limit set and cleared.
string folder = Path.Combine(Path.GetTempPath(), "quorvane-consumer-" + Environment.ProcessId.ToString(CultureInfo.InvariantCulture));
Directory.CreateDirectory(folder);
try
{
    string wisdom = Path.Combine(folder, "wisdom");
    Planning.ExportWisdom(wisdom);
    Check(new FileInfo(wisdom).Length > 0, "exported wisdom is empty");
    Planning.ImportWisdom(wisdom);
    Throws<IOException>("importing missing wisdom", () => Planning.ImportWisdom(Path.Combine(folder, "missing")));
    Throws<ArgumentException>("a time limit of NaN", () => Planning.SetTimeLimit(double.NaN));
    Planning.SetTimeLimit(0.5);
    using (var engine = new RealSpectrum(64, Window.Hann))
        engine.Compute(new short[64], new double[33]);
    Planning.ClearTimeLimit();
}
finally
{
    Directory.Delete(folder, true);
}

// Which runtime ran it, and which of the package's assemblies it loaded (its target framework).
string assemblyFramework = typeof(FFTCalculator).Assembly
    .GetCustomAttributes(typeof(System.Runtime.Versioning.TargetFrameworkAttribute), false)
    .Cast<System.Runtime.Versioning.TargetFrameworkAttribute>().Single().FrameworkName;
Console.WriteLine(failures == 0 ? $"consumer test passed on {System.Runtime.InteropServices.RuntimeInformation.RuntimeIdentifier}" +
                                  $", {System.Runtime.InteropServices.RuntimeInformation.FrameworkDescription}, Quorvane.dll for {assemblyFramework}"
                                : $"{failures} checks failed");
return failures == 0 ? 0 : 1;
