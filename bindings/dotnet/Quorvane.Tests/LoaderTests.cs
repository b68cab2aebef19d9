using System;
using System.IO;
using System.Runtime.InteropServices;
using Xunit;

namespace Quorvane.Tests
{
    public class LoaderTests
    {
        // This process runs on glibc (the tests run on Debian): the loader says linux, whatever
        // files the machine has, and the package ships that runtime.
        [Fact]
        public void AGlibcProcessIsALinuxOneAndShipped()
        {
            if (!OperatingSystem.IsLinux())
                return;
            string runtime = NativeLibraryLoader.CurrentRuntime();
            Assert.StartsWith("linux-", runtime);
            Assert.DoesNotContain("musl", runtime);
            if (RuntimeInformation.ProcessArchitecture is Architecture.X64 or Architecture.Arm64)
                NativeLibraryLoader.RequireShipped(runtime);
        }

        // A musl process (and each other unshipped runtime) is refused, the runtime and the shipped
        // ones named.
        [Theory]
        [InlineData("linux-musl-x64")]
        [InlineData("linux-musl-arm64")]
        [InlineData("osx-arm64")]
        [InlineData("win-arm64")]
        public void AnUnshippedRuntimeIsRefusedByName(string runtime)
        {
            var error = Assert.Throws<PlatformNotSupportedException>(() => NativeLibraryLoader.RequireShipped(runtime));
            Assert.Contains($"runtime identifier, {runtime} (", error.Message);
            Assert.EndsWith("the package ships linux-x64, linux-arm64, win-x64.", error.Message);
        }

        [Fact]
        public void AMuslLinuxProcessIsNamedAsSuch()
        {
            if (!OperatingSystem.IsLinux() || RuntimeInformation.ProcessArchitecture != Architecture.X64)
                return;
            Assert.Equal("linux-musl-x64", NativeLibraryLoader.CurrentRuntime(musl: true));
            Assert.Equal("linux-x64", NativeLibraryLoader.CurrentRuntime(musl: false));
        }

        // The application's own folder is searched (and named in a missing-library message) even
        // where the runtime gives no search folders and the assembly has no location (NativeAOT).
        [Fact]
        public void TheApplicationFolderIsSearched()
        {
            string own = Path.TrimEndingDirectorySeparator(AppContext.BaseDirectory);
            Assert.Contains(NativeLibraryLoader.SearchFolders(),
                            folder => Path.TrimEndingDirectorySeparator(folder) == own);
        }
    }
}
