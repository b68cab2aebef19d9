// Tests of the netstandard2.0 Quorvane.dll on Mono, a second runtime beside the xunit suite on
// .NET; compiled with mcs. Prints "N passed, M failed".
using System;
using Quorvane;

static class QuorvaneTests
{
    static int passed, failed;
    const double Sentinel = -12345.5;

    static void Check(bool condition, string what)
    {
        if (condition) { passed++; } else { failed++; Console.Error.WriteLine("FAILED: " + what); }
    }

    static void Throws<T>(Action action, string what) where T : Exception
    {
        try { action(); Check(false, what + ": no exception"); }
        catch (T) { Check(true, what); }
        catch (Exception e) { Check(false, what + ": " + e.GetType().Name + " " + e.Message); }
    }

    static double[] Filled(int length)
    {
        double[] a = new double[length];
        for (int i = 0; i < length; i++) a[i] = Sentinel;
        return a;
    }

    class Recording : FFTCalculator
    {
        public string Received = "";
        public Recording(int n, short[] s, double[] o) : base(n, s, o) { }
        public void DisposeWithoutReleasing() { Dispose(false); }
        protected override void Dispose(bool disposing) { Received += disposing ? "T" : "F"; base.Dispose(disposing); }
    }

    static void KnownSpectra()
    {
        short[] samples = { 16384, 0, -16384, 0 };
        double[] spectrum = Filled(4);
        using (var c = new FFTCalculator(4, samples, spectrum))
        {
            c.Calculate();
            Check(Math.Abs(spectrum[1] - 0.25) < 1e-16, "cosine on bin 1 reads half its amplitude");
            Check(Math.Abs(spectrum[0]) < 1e-16 && Math.Abs(spectrum[2]) < 1e-16, "other bins are zero");
            Check(spectrum[3] == Sentinel, "elements from N/2 + 1 on are not written");
            samples[0] = 8192; samples[1] = -8192; samples[2] = 8192; samples[3] = -8192;
            c.Calculate();
            Check(Math.Abs(spectrum[2] - 0.25) < 1e-16, "the caller's array is read in place on every call");
        }
        short[] one = { -32768 };
        double[] dc = new double[1];
        using (var c = new FFTCalculator(1, one, dc)) { c.Calculate(); }
        Check(dc[0] == 1.0, "N = 1: the most negative sample is full scale");
    }

    static void Failures()
    {
        short[] block = new short[16];
        for (int i = 0; i < 16; i++) block[i] = (short)(i * 1000 - 7000);
        double[] good = new double[9];
        using (var c = new FFTCalculator(16, block, good)) c.Calculate();

        double[] spectrum = Filled(9);
        using (var c = new FFTCalculator(16, new short[10], spectrum))
        {
            Throws<IndexOutOfRangeException>(c.Calculate, "short sample array");
            Throws<IndexOutOfRangeException>(c.Calculate, "short sample array, again");
        }
        Check(Array.TrueForAll(spectrum, v => v == Sentinel), "short sample array leaves the spectrum untouched");

        double[] shortSpectrum = Filled(5);
        using (var c = new FFTCalculator(16, block, shortSpectrum))
            Throws<IndexOutOfRangeException>(c.Calculate, "short spectrum array");
        bool prefix = true;
        for (int k = 0; k < 5; k++) prefix &= shortSpectrum[k] == good[k];
        Check(prefix, "short spectrum array: the bins before its length are written");

        using (var c = new FFTCalculator(16, new short[16], new double[0]))
            Throws<IndexOutOfRangeException>(c.Calculate, "empty spectrum array is short, not null");
        using (var c = new FFTCalculator(16, null, Filled(9)))
            Throws<NullReferenceException>(c.Calculate, "null sample array");
        using (var c = new FFTCalculator(16, block, null))
            Throws<NullReferenceException>(c.Calculate, "null spectrum array");
        Throws<ArgumentOutOfRangeException>(() => new FFTCalculator(0, block, good), "N = 0");
        Throws<ArgumentOutOfRangeException>(() => new FFTCalculator(-5, block, good), "N < 0");
    }

    static void Lifecycle()
    {
        double[] spectrum = Filled(5);
        var c = new FFTCalculator(8, new short[8], spectrum);
        c.Dispose();
        c.Dispose();
        Throws<ObjectDisposedException>(c.Calculate, "Calculate after Dispose");
        Check(Array.TrueForAll(spectrum, v => v == Sentinel), "Calculate after Dispose touches nothing");

        var r = new Recording(8, new short[8], new double[5]);
        r.DisposeWithoutReleasing();
        r.Calculate();
        Check(r.Received == "F", "Dispose(false) releases nothing");
        ((IDisposable)r).Dispose();
        Check(r.Received == "FT", "Dispose() reaches the override with true");
        Throws<ObjectDisposedException>(r.Calculate, "released after Dispose()");

        short[] samples = { 100, 200, 300, 400 };
        double[] shared = new double[3];
        var first = new FFTCalculator(4, samples, shared);
        var second = new FFTCalculator(4, samples, shared);
        first.Dispose();
        second.Calculate();
        Check(Math.Abs(shared[0] - 1000.0 / 4 / 32768) < 1e-15, "two calculators on the same arrays are independent");
        second.Dispose();
    }

    // Mono scans stacks conservatively, so a stray word may keep one or two calculators alive.
    const int ConservativeSlack = 2;

    static void MakeUndisposed(int count)
    {
        short[] samples = new short[256];
        double[] spectrum = new double[129];
        for (int i = 0; i < count; i++) new FFTCalculator(256, samples, spectrum);
    }

    static void Finalization()
    {
        long live = Diagnostics.LiveCalculators;
        MakeUndisposed(500);
        for (int i = 0; i < 3; i++) { GC.Collect(); GC.WaitForPendingFinalizers(); }
        long kept = Diagnostics.LiveCalculators - live;
        Check(kept <= ConservativeSlack, "undisposed calculators are released by the collector (kept " + kept + ")");

        var c = new FFTCalculator(16, new short[16], new double[9]);
        var other = new System.Threading.Thread(() => c.Dispose());
        other.Start();
        c.Dispose();
        other.Join();
        Throws<ObjectDisposedException>(c.Calculate, "Calculate after two racing Dispose calls");
    }

    // The analyser's array overloads (all netstandard2.0 has): rows, an offset, the average, errors.
    static void Analyser()
    {
        const int n = 32;
        float[] sine = new float[2 * n];
        for (int j = 0; j < sine.Length; j++) sine[j] = (float)Math.Sin(2 * Math.PI * 4 * j / n);
        var options = new AnalyserOptions { N = n, Hop = n / 2, Scaling = Scaling.Amplitude, Averaging = Averaging.Mean };
        using (var a = new SpectrumAnalyser(options))
        {
            double[] rows = Filled(3 * a.Bins + 1);
            Check(a.Push(sine, rows) == 3, "2N values at hop N/2 give 3 spectra");
            Check(Math.Abs(rows[4] - 1.0) < 1e-6 && rows[3 * a.Bins] == Sentinel, "a full-scale sine reads 1.0 in Amplitude");
            double[] latest = new double[a.Bins];
            Check(a.Latest(latest) == 3 && latest[4] == rows[2 * a.Bins + 4], "Latest is the last row");
            Throws<ArgumentException>(() => a.Push(sine, new double[a.Bins]), "a short spectra array");
            Throws<ArgumentOutOfRangeException>(() => a.Push(sine, 1, sine.Length, rows), "a count past the end");
            a.Reset();
            Check(a.Push(sine, n / 2, n, rows) == 1 && a.Blocks == 1, "an offset and a count: one block after Reset");
            a.Dispose();
            Throws<ObjectDisposedException>(() => a.Push(sine), "Push after Dispose");
        }
        Throws<ArgumentOutOfRangeException>(() => new SpectrumAnalyser(new AnalyserOptions { N = 16, Hop = 0 }), "hop 0");
    }

    static int Main()
    {
        Analyser();
        KnownSpectra();
        Failures();
        Lifecycle();
        Finalization();
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
