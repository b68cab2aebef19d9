// How this assembly finds libquorvane on .NET (5 and later): before the first call into it, the
// runtime asks Resolve, which
//  - throws PlatformNotSupportedException on a runtime identifier the package has no build for,
//    naming it and the ones shipped (rather than loading, say, the glibc build on musl);
//  - when the library is there but cannot be loaded, throws DllNotFoundException whose message
//    starts with the loader's own reason (a missing dependency, a wrong architecture);
//  - refuses a library whose quorvane_version() is not this assembly's version (or that has no
//    quorvane_version), naming both.
// On Mono and .NET Framework (the netstandard2.0 assembly) the runtime's own loading applies.
#if NET5_0_OR_GREATER
using System;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Quorvane
{
    internal static class NativeLibraryLoader
    {
        /// <summary>The runtime identifiers whose runtimes/RID/native folder the package fills.</summary>
        internal static readonly string[] ShippedRuntimes = { "linux-x64", "linux-arm64", "win-x64" };

#pragma warning disable CA2255 // A library's module initializer: the resolver must be in place before any P/Invoke.
        [ModuleInitializer]
#pragma warning restore CA2255
        internal static void Register() => NativeLibrary.SetDllImportResolver(typeof(NativeLibraryLoader).Assembly, Resolve);

        /// <summary>This process's portable runtime identifier: linux-x64, linux-musl-arm64, win-x86, osx-arm64, ...</summary>
        internal static string CurrentRuntime() => CurrentRuntime(OperatingSystem.IsLinux() && !RunsOnGlibc());

        /// <summary>The portable runtime identifier of this process's system and architecture, with a
        /// Linux process taken as a musl one when <paramref name="musl"/> says so.</summary>
        internal static string CurrentRuntime(bool musl)
        {
            string os = OperatingSystem.IsWindows() ? "win"
                : OperatingSystem.IsMacOS() ? "osx"
                : OperatingSystem.IsLinux() ? (musl ? "linux-musl" : "linux")
                : RuntimeInformation.OSDescription.Split(' ')[0].ToLowerInvariant();
            // The common architectures by name: the enumeration's ToString and ToLowerInvariant cost a
            // process's first call into the library several milliseconds (the first use of each).
            string architecture = RuntimeInformation.ProcessArchitecture switch
            {
                Architecture.X64 => "x64",
                Architecture.Arm64 => "arm64",
                Architecture.X86 => "x86",
                Architecture.Arm => "arm",
                Architecture other => other.ToString().ToLowerInvariant(),
            };
            return os + "-" + architecture;
        }

        // Whether this process runs on glibc, the C library of the package's Linux builds: asked of
        // the process itself (glibc's gnu_get_libc_version in its global scope), not of the machine,
        // which may have a musl loader in /lib beside glibc. A runtime built for musl says so in its
        // own identifier. Either answer costs microseconds.
        private static bool RunsOnGlibc()
        {
            if (RuntimeInformation.RuntimeIdentifier.Contains("musl", StringComparison.Ordinal))
                return false;
            return NativeLibrary.TryGetExport(NativeLibrary.GetMainProgramHandle(), "gnu_get_libc_version", out _);
        }

        /// <summary>Throws PlatformNotSupportedException when the package has no native library for
        /// <paramref name="runtime"/>, naming it and the runtime identifiers shipped.</summary>
        internal static void RequireShipped(string runtime)
        {
            if (Array.IndexOf(ShippedRuntimes, runtime) < 0)
            {
                throw new PlatformNotSupportedException(
                    $"Quorvane has no native library for this runtime identifier, {runtime} "
                    + $"({RuntimeInformation.OSDescription}); the package ships {string.Join(", ", ShippedRuntimes)}.");
            }
        }

        // The library once loaded and its version checked: the runtime asks Resolve once for each
        // imported function, and every later one takes this handle without probing again.
        private static IntPtr sLoaded;

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != NativeMethods.Library)
                return IntPtr.Zero;
            IntPtr loaded = Volatile.Read(ref sLoaded);
            if (loaded != IntPtr.Zero)
                return loaded;
            loaded = Load(name, assembly, searchPath);
            Volatile.Write(ref sLoaded, loaded);  // two threads may both load: the same library, counted twice
            return loaded;
        }

        private static IntPtr Load(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            string runtime = CurrentRuntime();
            RequireShipped(runtime);
            // libquorvane.dll on Windows too: its file systems ignore case, so quorvane.dll would be
            // this assembly's own Quorvane.dll.
            string fileName = OperatingSystem.IsWindows() ? "lib" + name + ".dll" : "lib" + name + ".so";
            string loadName = OperatingSystem.IsWindows() ? "lib" + name : name;
            if (NativeLibrary.TryLoad(loadName, assembly, searchPath, out IntPtr handle))
            {
                // A refusal names the file the runtime looks at first, where there is one; found only
                // then, since listing the search folders costs a first call about a millisecond.
                CheckVersion(handle, () => FirstInSearchFolders(fileName) ?? fileName);
                return handle;
            }
            // Not loadable where the runtime looks: load the first file there by its path, for the
            // loader's own reason (the runtime's message lists every place it tried, the reason last).
            string? path = FirstInSearchFolders(fileName);
            if (path != null)
            {
                try
                {
                    handle = NativeLibrary.Load(path);
                }
                catch (DllNotFoundException e)
                {
                    throw new DllNotFoundException($"{LoaderReason(e.Message)} (loading {path}, Quorvane's native library for {runtime})", e);
                }
                string loaded = path;
                CheckVersion(handle, () => loaded);
                return handle;
            }
            throw new DllNotFoundException(
                $"{fileName} is in none of {string.Join(", ", SearchFolders())}: the package's runtimes/{runtime}/native/{fileName} "
                + "was not copied with the application.");
        }

        private static string? FirstInSearchFolders(string fileName)
        {
            foreach (string folder in SearchFolders())
            {
                string path = Path.Combine(folder, fileName);
                if (File.Exists(path))
                    return path;
            }
            return null;
        }

        // The folders the runtime probes (none are given under NativeAOT) and the application's own,
        // where a self-contained, single-file or NativeAOT publish puts the native library.
        // AppContext.BaseDirectory rather than the assembly's location, which single-file and
        // NativeAOT applications do not have.
        internal static string[] SearchFolders()
        {
            string folders = AppContext.GetData("NATIVE_DLL_SEARCH_DIRECTORIES") as string ?? "";
            string[] fromRuntime = folders.Split(Path.PathSeparator, StringSplitOptions.RemoveEmptyEntries);
            string own = Path.TrimEndingDirectorySeparator(AppContext.BaseDirectory);
            if (own.Length == 0 || Array.IndexOf(fromRuntime, own + Path.DirectorySeparatorChar) >= 0
                || Array.IndexOf(fromRuntime, own) >= 0)
                return fromRuntime;
            string[] all = new string[fromRuntime.Length + 1];
            fromRuntime.CopyTo(all, 0);
            all[fromRuntime.Length] = own;
            return all;
        }

        /// <summary>The loader's part of the runtime's message: its last line (dlerror), or what follows "dependencies: " (Windows).</summary>
        internal static string LoaderReason(string message)
        {
            string[] lines = message.Split('\n', StringSplitOptions.RemoveEmptyEntries | StringSplitOptions.TrimEntries);
            string last = lines.Length > 0 ? lines[lines.Length - 1] : message;
            const string marker = "dependencies: ";
            int at = last.IndexOf(marker, StringComparison.Ordinal);
            return at >= 0 ? last.Substring(at + marker.Length) : last;
        }

        /// <summary>This assembly's version, as the native library reports its own: "major.minor.patch".</summary>
        /// <remarks>A constant written at build time from the version the project builds (reading the
        /// assembly's version attribute cost the process's first call into the library 1 to 2 ms).</remarks>
        internal static string ExpectedVersion() => BuildVersion.Value;

        private static unsafe void CheckVersion(IntPtr handle, Func<string> pathOf)
        {
            string expected = ExpectedVersion();
            // quorvane_version() came with 0.2.0: a library without it is older.
            if (!NativeLibrary.TryGetExport(handle, "quorvane_version", out IntPtr export))
            {
                NativeLibrary.Free(handle);
                throw new DllNotFoundException(
                    $"{pathOf()} has no quorvane_version(): it is a libquorvane older than 0.2.0, but this Quorvane assembly is {expected}.");
            }
            string native = Marshal.PtrToStringUTF8((IntPtr)((delegate* unmanaged<byte*>)export)()) ?? "";
            if (native != expected)
            {
                NativeLibrary.Free(handle);
                throw new DllNotFoundException(
                    $"{pathOf()} is libquorvane {native}, but this Quorvane assembly is {expected}: the two come from one package and must match.");
            }
        }
    }
}
#endif
