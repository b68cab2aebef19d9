using System;
using System.IO;
using Xunit;

namespace Quorvane.Tests
{
    /// <summary>Planning settings are the process's: these run alone.</summary>
    [Collection(NativeCountCollection.Name)]
    public sealed class PlanningTests : IDisposable
    {
        private readonly string mDirectory = Directory.CreateTempSubdirectory("quorvane-wisdom-").FullName;

        public void Dispose()
        {
            Planning.ClearTimeLimit();
            Directory.Delete(mDirectory, recursive: true);
        }

        [Fact]
        public void ExportedWisdomImportsAgain()
        {
            using (var calculator = new FFTCalculator(48, new short[48], new double[25]))
            {
                calculator.Calculate();
            }
            string path = Path.Combine(mDirectory, "wisdom");
            Planning.ExportWisdom(path);
            Assert.True(new FileInfo(path).Length > 0);
            Planning.ImportWisdom(path);
            Planning.ExportWisdom(path);  // replaces the file
        }

        [Fact]
        public void PlanCacheLoadsNothingFirstAndWhatWasMergedAfter()
        {
            using (var calculator = new FFTCalculator(40, new short[40], new double[21]))
            {
                calculator.Calculate();
            }
            string cache = Path.Combine(mDirectory, "xdg", "quorvane", "wisdom");
            Assert.False(Planning.LoadCache(cache));  // makes xdg/quorvane, finds no file
            Planning.MergeIntoCache(cache);
            Assert.True(new FileInfo(cache).Length > 0);
            Assert.True(Planning.LoadCache(cache));
            Assert.Throws<ArgumentNullException>(() => Planning.MergeIntoCache(null!));
            string? defaultPath = Planning.DefaultCachePath;
            Assert.True(defaultPath == null || defaultPath.EndsWith("/quorvane/wisdom", StringComparison.Ordinal), defaultPath);
        }

        // Whether this process's wisdom holds N's measured plan: an engine planned on the estimate
        // takes that plan when the wisdom has it, and measures nothing either way.
        private static bool WisdomHas(int n)
        {
            using var engine = new RealSpectrum(n, Window.Hann, PlanningMode.Estimate);
            return engine.IsMeasured;
        }

        // The measuring process's claims are locks on bytes of path + ".measuring"; a record lock
        // over the whole file conflicts with every one of them (on Linux, where they are OFD locks).
        [System.Runtime.Versioning.SupportedOSPlatform("linux")]
        private static FileStream OpenClaims(string cache) =>
            new FileStream(cache + ".measuring", FileMode.OpenOrCreate, FileAccess.ReadWrite, FileShare.ReadWrite);

        // Waits until no process holds a claim of the cache; false after a minute (for "never").
        [System.Runtime.Versioning.SupportedOSPlatform("linux")]
        private static bool WaitForTheClaims(string cache)
        {
            for (int i = 0; i < 6000; i++)
            {
                using (var claims = OpenClaims(cache))
                {
                    try
                    {
                        claims.Lock(0, long.MaxValue);
                        claims.Unlock(0, long.MaxValue);
                        return true;
                    }
                    catch (IOException)
                    {
                    }
                }
                System.Threading.Thread.Sleep(10);
            }
            return false;
        }

        // A claim held elsewhere starts nothing; a started measurement puts N into the cache from its
        // own process, leaving this process's wisdom without it.
        [Fact]
        public void DetachedMeasurementMergesNIntoTheCacheUnlessNIsClaimed()
        {
            const int n = 136;  // planned by no other test
            string cache = Path.Combine(mDirectory, "wisdom");
            if (OperatingSystem.IsWindows())
            {
                Assert.False(Planning.MeasureIntoCacheDetached(cache, n));  // no fork()
                return;
            }
            if (!OperatingSystem.IsLinux())
            {
                return;  // the claims are Linux's open file description locks
            }
            using (var claims = OpenClaims(cache))
            {
                claims.Lock(0, long.MaxValue);
                Assert.False(Planning.MeasureIntoCacheDetached(cache, n));
            }
            Assert.False(File.Exists(cache));
            Assert.False(File.Exists(cache + ".log"));

            Assert.False(WisdomHas(n));
            Assert.True(Planning.MeasureIntoCacheDetached(cache, n));
            Assert.True(WaitForTheClaims(cache), "the measuring process never let go of its claim");
            Assert.True(!File.Exists(cache + ".log") || File.ReadAllText(cache + ".log") == "", "the measuring process logged a failure");
            Assert.False(WisdomHas(n));  // measured in the other process only
            Assert.True(Planning.LoadCache(cache));
            Assert.True(WisdomHas(n));
        }

        // What it refuses: by exception (the path's errors as for the other cache calls, then N), or
        // by starting nothing (no directory for the cache, a directory as the cache).
        [Fact]
        public void DetachedMeasurementRefusesBadArgumentsAndUnusablePaths()
        {
            string cache = Path.Combine(mDirectory, "wisdom");
            Assert.Throws<ArgumentNullException>("path", () => Planning.MeasureIntoCacheDetached(null!, 64));
            Assert.Throws<ArgumentException>("path", () => Planning.MeasureIntoCacheDetached("", 64));
            Assert.Throws<ArgumentException>("path", () => Planning.MeasureIntoCacheDetached("wis\0dom", 64));
            foreach (int n in new[] { 0, -1, int.MinValue })
            {
                var e = Assert.Throws<ArgumentOutOfRangeException>("n", () => Planning.MeasureIntoCacheDetached(cache, n));
                Assert.Equal(n, e.ActualValue);
                Assert.Contains($"got {n}", e.Message);
            }
            Assert.False(Planning.MeasureIntoCacheDetached(Path.Combine(mDirectory, "missing", "wisdom"), 64));
            Assert.False(Planning.MeasureIntoCacheDetached(mDirectory, 64));
            Assert.Empty(Directory.GetFileSystemEntries(mDirectory));
        }

        [Theory]
        [InlineData("missing", null)]
        [InlineData("corrupt", "this is not FFTW wisdom\n")]
        public void ImportOfABadFileThrowsIOExceptionNamingIt(string name, string? contents)
        {
            string path = Path.Combine(mDirectory, name);
            if (contents != null)
            {
                File.WriteAllText(path, contents);
            }
            var e = Assert.Throws<IOException>(() => Planning.ImportWisdom(path));
            Assert.Contains(name, e.Message);
        }

        // The native side reads a path up to its NUL terminator. A longer path first leaves non-NUL
        // bytes after each shorter one in the binding's buffer, so a missing terminator would name
        // another file; the multi-byte characters make the UTF-8 length differ from the string's.
        [Fact]
        public void TheNativeSideReadsExactlyThePathGiven()
        {
            string longer = Path.Combine(mDirectory, new string('x', 300) + "-wisdom");
            string[] paths =
            {
                longer,
                Path.Combine(mDirectory, "missing-w\u00efsd\u00f6m-\u6587\u4ef6"),
                Path.Combine(mDirectory, "m"),
            };
            foreach (string path in paths)
            {
                var imported = Assert.Throws<IOException>(() => Planning.ImportWisdom(path));
                Assert.Contains($"'{path}':", imported.Message);
                string exported = Path.Combine(path, "wisdom");  // inside a directory that is not there
                var e = Assert.Throws<IOException>(() => Planning.ExportWisdom(exported));
                Assert.Contains($"'{exported}'", e.Message);
            }
        }

        [Fact]
        public void ExportIntoAMissingDirectoryThrowsIOException()
        {
            string path = Path.Combine(mDirectory, "no-such-directory", "wisdom");
            var e = Assert.Throws<IOException>(() => Planning.ExportWisdom(path));
            Assert.Contains("no-such-directory", e.Message);
            Assert.False(File.Exists(path));
        }

        // A directory, and on Linux a FIFO (made by mkfifo), are refused with IOException and left as
        // they were: renaming over a FIFO would put a regular file in its place.
        [Fact]
        public void ExportToATargetThatIsNotARegularFileThrowsIOExceptionAndLeavesIt()
        {
            string directory = Path.Combine(mDirectory, "directory");
            Directory.CreateDirectory(directory);
            var e = Assert.Throws<IOException>(() => Planning.ExportWisdom(directory));
            Assert.Contains("it is a directory, not a regular file", e.Message);
            Assert.True(Directory.Exists(directory));
            if (!OperatingSystem.IsLinux())
            {
                return;
            }
            string fifo = Path.Combine(mDirectory, "fifo");
            Assert.Equal(0, Run("mkfifo", fifo));
            e = Assert.Throws<IOException>(() => Planning.ExportWisdom(fifo));
            Assert.Contains($"'{fifo}': it is a FIFO, not a regular file", e.Message);
            Assert.Equal(0, Run("test", "-p", fifo));  // still a FIFO
        }

        private static int Run(string program, params string[] arguments)
        {
            using var process = System.Diagnostics.Process.Start(program, arguments);
            process.WaitForExit();
            return process.ExitCode;
        }

        [Theory]
        [InlineData(null, typeof(ArgumentNullException))]
        [InlineData("", typeof(ArgumentException))]
        [InlineData("wis\0dom", typeof(ArgumentException))]
        public void BadPathsAreArgumentErrors(string? path, Type expected)
        {
            Assert.Throws(expected, () => Planning.ImportWisdom(path!));
            Assert.Throws(expected, () => Planning.ExportWisdom(path!));
        }

        [Theory]
        [InlineData(0.0)]
        [InlineData(0.25)]
        [InlineData(-1.0)]
        [InlineData(double.PositiveInfinity)]
        public void TimeLimitsKeepResultsRight(double seconds)
        {
            Planning.SetTimeLimit(seconds);
            short[] samples = Helpers.RandomSamples(90, seed: 90);
            double[] spectrum = new double[46];
            using (var calculator = new FFTCalculator(90, samples, spectrum))
            {
                calculator.Calculate();
            }
            SpectrumTests.AssertClose(Helpers.ReferenceSpectrum(samples, 90), spectrum, 90);
            Planning.ClearTimeLimit();
        }

        [Fact]
        public void NaNTimeLimitIsAnArgumentError()
        {
            var e = Assert.Throws<ArgumentException>(() => Planning.SetTimeLimit(double.NaN));
            Assert.Equal("seconds", e.ParamName);
        }
    }
}
