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
