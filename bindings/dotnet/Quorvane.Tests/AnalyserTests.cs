using System;
using System.Linq;
using System.Runtime.InteropServices;
using Xunit;
using static Quorvane.Tests.Helpers;

namespace Quorvane.Tests
{
    public class AnalyserTests
    {
        private static AnalyserOptions Options(int n, int hop, Window window = Window.Hann) =>
            new AnalyserOptions { N = n, Hop = hop, Window = window };

        private static double[] Noise(int count, int seed)
        {
            var random = new Random(seed);
            return Enumerable.Range(0, count).Select(_ => random.NextDouble() * 2 - 1).ToArray();
        }

        /// <summary>Every row that pushing the values gives, in one push.</summary>
        private static double[] PushAll(SpectrumAnalyser analyser, double[] values)
        {
            var rows = new double[analyser.SpectraFor(values.Length) * analyser.Bins];
            Assert.Equal(rows.Length / analyser.Bins, analyser.Push(values, rows));
            return rows;
        }

        private static void AssertClose(double[] expected, double[] actual, double relative = 1e-13)
        {
            Assert.Equal(expected.Length, actual.Length);
            double scale = expected.Max(Math.Abs);
            for (int i = 0; i < expected.Length; i++)
            {
                Assert.True(Math.Abs(expected[i] - actual[i]) <= relative * scale,
                            $"element {i}: {actual[i]} instead of {expected[i]}");
            }
        }

        [Theory]
        [InlineData(16, 4)]
        [InlineData(15, 15)]
        [InlineData(15, 22)]
        public void BlocksStartEveryHop(int n, int hop)
        {
            double[] x = Noise(200, n + hop);
            using var analyser = new SpectrumAnalyser(Options(n, hop));
            using var engine = new RealSpectrum(n, Window.Hann);
            double[] rows = PushAll(analyser, x);
            Assert.Equal((200 - n) / hop + 1, rows.Length / analyser.Bins);
            var expected = new double[rows.Length];
            var spectrum = new double[engine.Bins];
            for (int b = 0; b < rows.Length / engine.Bins; b++)
            {
                engine.Compute(x.Skip(b * hop).Take(n).ToArray(), spectrum);
                Array.Copy(spectrum, 0, expected, b * engine.Bins, engine.Bins);
            }
            AssertClose(expected, rows);
            Assert.Equal(rows.Length / analyser.Bins, analyser.Blocks);
        }

        /// <summary>
        /// Captured stereo 16-bit buffers of any size (as an audio capture callback hands them over,
        /// in bytes) give the same average as the whole recording in one array.
        /// </summary>
        [Fact]
        public void CapturedBuffersGiveWhatOnePushGives()
        {
            short[] recording = RandomSamples(2 * 3000, seed: 19);
            byte[] bytes = MemoryMarshal.AsBytes(recording.AsSpan()).ToArray();
            var options = new AnalyserOptions
            {
                N = 256, Hop = 64, Channels = 2, Mix = ChannelMix.Mean, Scaling = Scaling.Density,
                SampleRate = 48000, Averaging = Averaging.Mean, Threads = 2,
            };
            using var whole = new SpectrumAnalyser(options);
            whole.Push(recording);
            var expected = new double[whole.Bins];
            Assert.Equal(whole.Blocks, whole.Latest(expected));

            using var live = new SpectrumAnalyser(options);
            int at = 0;
            foreach (int captured in new[] { 1, 3, 998, 2, 4096, 1000 })  // bytes, each a whole number of values: splits inside frames
            {
                int take = Math.Min(captured & ~1, bytes.Length - at);
                live.Push(MemoryMarshal.Cast<byte, short>(bytes.AsSpan(at, take)));
                at += take;
            }
            live.Push(MemoryMarshal.Cast<byte, short>(bytes.AsSpan(at)));
            var latest = new double[live.Bins];
            Assert.Equal(whole.Blocks, live.Latest(latest));
            Assert.Equal(expected, latest);
        }

        /// <summary>A full-scale sine reads 1.0 (0 dBFS) in Amplitude and half that in Magnitude.</summary>
        [Theory]
        [InlineData(Scaling.Amplitude, 1.0)]
        [InlineData(Scaling.Magnitude, 0.5)]
        [InlineData(Scaling.Power, 0.5)]
        public void FullScaleSineReadsItsLevel(Scaling scaling, double level)
        {
            const int n = 64;
            float[] sine = Enumerable.Range(0, n).Select(j => (float)Math.Sin(2 * Math.PI * 8 * j / n)).ToArray();
            using var analyser = new SpectrumAnalyser(new AnalyserOptions { N = n, Hop = n, Scaling = scaling });
            var row = new double[analyser.Bins];
            Assert.Equal(1, analyser.Push(sine, row));
            Assert.Equal(level, row[8], 6);
        }

        [Fact]
        public void ResetAndLatest()
        {
            double[] x = Noise(301, 3);
            var options = Options(12, 17);
            options.Averaging = Averaging.PeakHold;
            using var analyser = new SpectrumAnalyser(options);
            double[] first = PushAll(analyser, x);
            double[] latest = Filled(analyser.Bins);
            Assert.Equal(analyser.Blocks, analyser.Latest(latest));
            Assert.Equal(first.Skip(first.Length - analyser.Bins), latest);
            analyser.Reset();
            Assert.Equal(0, analyser.Blocks);
            double[] untouched = Filled(analyser.Bins);
            Assert.Equal(0, analyser.Latest(untouched.AsSpan()));
            Assert.All(untouched, v => Assert.Equal(Sentinel, v));
            Assert.Equal(first, PushAll(analyser, x));
        }

        public static TheoryData<string, Action<AnalyserOptions>> BadOptions() => new TheoryData<string, Action<AnalyserOptions>>
        {
            { "Options.N", o => o.N = 0 },
            { "Options.Hop", o => o.Hop = -2 },
            { "Options.Channels", o => o.Channels = 0 },
            { "Options.Channel", o => o.Channel = 1 },
            { "Options.Threads", o => o.Threads = 257 },
            { "Options.Window", o => o.Window = (Window)9 },
            { "Options.Mix", o => o.Mix = (ChannelMix)2 },
            { "Options.Scaling", o => o.Scaling = (Scaling)4 },
            { "Options.Averaging", o => o.Averaging = (Averaging)(-1) },
            { "Options.SampleRate", o => o.SampleRate = double.NaN },
            { "Options.SampleRate", o => o.Scaling = Scaling.Density },
            { "Options.TimeConstant", o => { o.Averaging = Averaging.Exponential; o.SampleRate = 8000; } },
            { "Options.TimeConstant", o => o.TimeConstant = double.PositiveInfinity },
        };

        [Theory]
        [MemberData(nameof(BadOptions))]
        public void BadOptionsAreRefused(string name, Action<AnalyserOptions> change)
        {
            var options = Options(16, 8);
            change(options);
            var e = Assert.Throws<ArgumentOutOfRangeException>(() => new SpectrumAnalyser(options));
            Assert.Equal(name, e.ParamName);
        }

        /// <summary>A refused push consumes nothing and writes nothing.</summary>
        [Fact]
        public void BadPushesChangeNothing()
        {
            double[] x = Noise(100, 4);
            using var fresh = new SpectrumAnalyser(Options(16, 8));
            double[] expected = PushAll(fresh, x);
            using var analyser = new SpectrumAnalyser(Options(16, 8));
            double[] rows = Filled(expected.Length);
            var e = Assert.Throws<ArgumentException>(() => analyser.Push(x, new double[expected.Length - 1]));
            Assert.Contains($"need {expected.Length}", e.Message);
            Assert.Throws<ArgumentNullException>(() => analyser.Push((double[])null!, rows));
            Assert.Throws<ArgumentNullException>(() => analyser.Push(x, null!));
            Assert.Throws<ArgumentOutOfRangeException>(() => analyser.Push(x, -1, 5, rows));
            Assert.Throws<ArgumentOutOfRangeException>(() => analyser.Push(x, 90, 11, rows));
            Assert.Throws<ArgumentException>(() => analyser.Push(x.AsSpan(), rows.AsSpan(1)));
            Assert.Throws<ArgumentException>(() => analyser.Latest(new double[analyser.Bins - 1]));
            Assert.All(rows, v => Assert.Equal(Sentinel, v));
            Assert.Equal(0, analyser.Blocks);
            Assert.Equal(0, analyser.Push(x.AsSpan(0, 0), rows));  // an empty push is fine
            AssertClose(expected, PushAll(analyser, x));

            analyser.Dispose();
            Assert.Throws<ObjectDisposedException>(() => analyser.Push(x, rows));
            Assert.Throws<ObjectDisposedException>(() => analyser.Push(x.AsSpan()));
            Assert.Throws<ObjectDisposedException>(() => analyser.Latest(rows));
            Assert.Throws<ObjectDisposedException>(() => analyser.Reset());
            analyser.Dispose();
        }

        // Rows that overlap the input would overwrite values not yet read (hop 4 < 9 bins): spans
        // over one buffer (in place, partly, and float values under the rows) and one array as
        // both are refused with ArgumentException, nothing consumed or written; rows beside the
        // input are fine.
        [Fact]
        public void RowsOverlappingTheInputAreRefusedAndChangeNothing()
        {
            double[] x = Noise(100, 6);
            using var fresh = new SpectrumAnalyser(Options(16, 4));
            double[] expected = PushAll(fresh, x);  // 22 rows of 9
            var buffer = new double[x.Length + expected.Length];
            using var analyser = new SpectrumAnalyser(Options(16, 4));
            void Refused(Func<int> push, string what)
            {
                var e = Assert.Throws<ArgumentException>(() => push());
                Assert.Contains("22 rows of 9 doubles to write (1584 bytes) overlap the input's", e.Message);
                Assert.Contains(what, e.Message);
                Assert.Equal(0, analyser.Blocks);
            }

            Array.Fill(buffer, Sentinel);
            x.CopyTo(buffer, 0);
            double[] before = (double[])buffer.Clone();
            Refused(() => analyser.Push(buffer.AsSpan(0, x.Length), buffer.AsSpan()), "100 values (800 bytes)");
            Refused(() => analyser.Push(buffer.AsSpan(0, x.Length), buffer.AsSpan(50)), "100 values (800 bytes)");
            Refused(() => analyser.Push(buffer, 0, x.Length, buffer), "100 values (800 bytes)");
            Refused(() => analyser.Push(MemoryMarshal.Cast<double, float>(buffer.AsSpan(expected.Length - 1)).Slice(0, x.Length),
                                        buffer.AsSpan(0, expected.Length)),
                    "100 values (400 bytes)");
            Assert.Equal(before, buffer);

            Assert.Equal(22, analyser.Push(buffer.AsSpan(0, x.Length), buffer.AsSpan(x.Length)));  // beside it
            AssertClose(expected, buffer.Skip(x.Length).ToArray());
            Assert.Equal(x, buffer.Take(x.Length).ToArray());
        }

        [Fact]
        public void OffsetAndCountSelectTheValues()
        {
            double[] x = Noise(150, 5);
            using var analyser = new SpectrumAnalyser(Options(16, 8));
            using var reference = new SpectrumAnalyser(Options(16, 8));
            var rows = new double[analyser.SpectraFor(100) * analyser.Bins];
            analyser.Push(x, 30, 100, rows);
            AssertClose(PushAll(reference, x.Skip(30).Take(100).ToArray()), rows);
        }
    }
}
