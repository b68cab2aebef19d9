using System;
using System.IO;
using System.Text;

namespace Quorvane
{
    /// <summary>
    /// How every calculator's plan is made, for the whole process. By default each plan is
    /// measured (FFTW_MEASURE) in every new process and no file is read or written; importing
    /// wisdom saved by an earlier run makes the calculators and engines of the lengths it covers
    /// plan without measuring, when they are planned with the same time limit.
    /// </summary>
    /// <remarks>
    /// <para>What wisdom covers: FFTW keys each entry by the problem (transform kind and N) and the
    /// planning flags. A plan measured under a time limit (<see cref="SetTimeLimit"/>) is recorded
    /// as such, and a planning with no limit, or a longer one, does not reuse it: it measures in
    /// full (19.8 s at N = 2^20 with a file made under a 1 s limit, against 0.20 s under that
    /// limit). Set the time limit before planning in the run that imports as in the run that
    /// exported.</para>
    /// <para>Every member may be called from any thread.</para>
    /// </remarks>
    public static class Planning
    {
        /// <summary>
        /// Adds the wisdom in a file (written by <see cref="ExportWisdom"/>) to this process's. Its
        /// plans are taken for the lengths it covers only under the time limit they were measured
        /// with, or a shorter one (see the remarks of <see cref="Planning"/>).
        /// </summary>
        /// <param name="path">The wisdom file.</param>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="path"/> is empty or holds a NUL character.</exception>
        /// <exception cref="IOException">The file is missing, unreadable or not valid wisdom; nothing changes.</exception>
        public static unsafe void ImportWisdom(string path) => WithPath(path, nameof(path), NativeMethods.quorvane_wisdom_import);

        /// <summary>
        /// Writes all of this process's wisdom to a file, atomically: a reader, a crash or another
        /// export never sees a partial file.
        /// </summary>
        /// <param name="path">The wisdom file; replaced if it exists.</param>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="path"/> is empty or holds a NUL character.</exception>
        /// <exception cref="IOException">The file cannot be written, or <paramref name="path"/> (or what
        /// its links name) exists and is not a regular file (a directory, a device such as /dev/null or
        /// NUL, a FIFO, a socket, a named pipe); an existing file or node is left as it was.</exception>
        public static unsafe void ExportWisdom(string path) => WithPath(path, nameof(path), NativeMethods.quorvane_wisdom_export);

        /// <summary>
        /// The per-user plan cache file that every process planning with the library may share:
        /// $XDG_CACHE_HOME/quorvane/wisdom (an absolute XDG_CACHE_HOME only), else
        /// ~/.cache/quorvane/wisdom; null when there is no home directory to put it in.
        /// </summary>
        public static unsafe string? DefaultCachePath
        {
            get
            {
                UIntPtr length = UIntPtr.Zero;
                NativeStatus status = NativeMethods.quorvane_plan_cache_default_path(null, UIntPtr.Zero, &length);
                if (status == NativeStatus.IO)
                {
                    return null;
                }
                var bytes = new byte[(int)length.ToUInt64() + 1];
                fixed (byte* buffer = bytes)
                {
                    Check(NativeMethods.quorvane_plan_cache_default_path(buffer, (UIntPtr)bytes.Length, &length), "path");
                }
                return Encoding.UTF8.GetString(bytes, 0, (int)length.ToUInt64());
            }
        }

        /// <summary>
        /// Imports the plan cache at <paramref name="path"/> (see <see cref="DefaultCachePath"/>),
        /// creating its directory and the one above it when they are missing (never one higher).
        /// </summary>
        /// <param name="path">The cache file.</param>
        /// <returns>Whether there was a cache file to import.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="path"/> is empty or holds a NUL character.</exception>
        /// <exception cref="IOException">The directories cannot be made, or the file is unreadable or not wisdom.</exception>
        public static unsafe bool LoadCache(string path)
        {
            var loaded = new int[1];
            WithPath(path, nameof(path), native =>
            {
                fixed (int* flag = loaded)
                {
                    return NativeMethods.quorvane_plan_cache_load(native, flag);
                }
            });
            return loaded[0] != 0;
        }

        /// <summary>
        /// Writes this process's wisdom into the plan cache at <paramref name="path"/>, merged with
        /// what the file holds by then, under an exclusive lock on path + ".lock": processes that
        /// merge at once lose none of each other's plans, and the file is replaced atomically.
        /// </summary>
        /// <param name="path">The cache file.</param>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="path"/> is empty or holds a NUL character.</exception>
        /// <exception cref="IOException">The lock file or the cache cannot be written; the cache is as it was.</exception>
        public static unsafe void MergeIntoCache(string path) => WithPath(path, nameof(path), NativeMethods.quorvane_plan_cache_merge);

        /// <summary>
        /// Measures the plan for blocks of <paramref name="n"/> samples (the plan of every
        /// calculator, engine and analyser of that length, whatever the window) and merges it into
        /// the plan cache at <paramref name="path"/>, in a detached process, so that later
        /// processes that load the cache start with <paramref name="n"/> measured. Returns once the
        /// process has started (a few milliseconds), never waiting for the measurement, which runs
        /// under this process's time limit (<see cref="SetTimeLimit"/>).
        /// </summary>
        /// <remarks>
        /// At most one process at a time measures an N for a cache: the measuring process holds a
        /// claim (a lock on path + ".measuring") until it has merged. It holds none of this
        /// process's files, pipes or sockets, runs at nice 19 and SCHED_IDLE, and appends a line
        /// naming <paramref name="n"/> and the cache to path + ".log" when it fails. The library
        /// forks while it holds its planner lock (waiting while another thread plans); the child
        /// runs only native code and no managed thread.
        /// </remarks>
        /// <param name="path">The cache file (see <see cref="DefaultCachePath"/>).</param>
        /// <param name="n">The block length to measure.</param>
        /// <returns>True when a measuring process started; false, starting nothing, when another
        /// process is measuring <paramref name="n"/> for this cache, the cache's directory is missing
        /// (<see cref="LoadCache"/> makes it) or <paramref name="path"/> is a directory, the process
        /// could not be started, and always on Windows.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="path"/> is empty or holds a NUL character.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="n"/> is less than 1.</exception>
        public static unsafe bool MeasureIntoCacheDetached(string path, int n)
        {
            var started = new int[1];
            WithPath(path, nameof(path), native =>
            {
                if (n < 1)
                {
                    throw new ArgumentOutOfRangeException(nameof(n), n, $"The block length N must be at least 1, got {n}.");
                }
                fixed (int* flag = started)
                {
                    return NativeMethods.quorvane_plan_cache_measure_detached(native, n, flag);
                }
            });
            return started[0] != 0;
        }

        /// <summary>
        /// Limits the measuring of each plan made from now on to about <paramref name="seconds"/>
        /// (the best plan found by then is kept; 0 keeps the quickest estimate). A negative value or
        /// positive infinity means no limit, the default.
        /// </summary>
        /// <param name="seconds">The limit in seconds.</param>
        /// <exception cref="ArgumentException"><paramref name="seconds"/> is NaN; nothing changes.</exception>
        public static void SetTimeLimit(double seconds)
        {
            if (double.IsNaN(seconds))
            {
                throw new ArgumentException("The planning time limit must be a number of seconds, got NaN.", nameof(seconds));
            }
            Check(NativeMethods.quorvane_set_planning_time_limit(seconds), nameof(seconds));
        }

        /// <summary>Removes the planning time limit: plans are measured in full again.</summary>
        public static void ClearTimeLimit() => Check(NativeMethods.quorvane_set_planning_time_limit(-1), "seconds");

        private unsafe delegate NativeStatus PathCall(byte* path);

        private static unsafe void WithPath(string path, string parameter, PathCall call)
        {
            if (path == null)
            {
                throw new ArgumentNullException(parameter);
            }
            if (path.Length == 0)
            {
                throw new ArgumentException("The wisdom file path is empty.", parameter);
            }
            if (path.IndexOf('\0') >= 0)
            {
                throw new ArgumentException($"The wisdom file path holds a NUL character at index {path.IndexOf('\0')}.", parameter);
            }
            // The native side reads the path up to its NUL. The buffer is this thread's, reused from
            // call to call, so the bytes after a shorter path are an earlier path's: the terminator
            // is written, never assumed.
            int length = Encoding.UTF8.GetByteCount(path);
            byte[]? bytes = tPathBuffer;
            if (bytes == null || bytes.Length < length + 1)
            {
                bytes = new byte[Math.Max(length + 1, 256)];
                tPathBuffer = bytes;
            }
            Encoding.UTF8.GetBytes(path, 0, path.Length, bytes, 0);
            bytes[length] = 0;
            NativeStatus status;
            fixed (byte* native = bytes)
            {
                status = call(native);
            }
            Check(status, parameter);
        }

        [ThreadStatic]
        private static byte[]? tPathBuffer;

        private static void Check(NativeStatus status, string parameter)
        {
            switch (status)
            {
                case NativeStatus.Ok:
                    return;
                case NativeStatus.IO:
                    throw new IOException(LastErrorMessage());
                case NativeStatus.InvalidArgument:
                case NativeStatus.NullReference:
                    throw new ArgumentException(LastErrorMessage(), parameter);
                case NativeStatus.OutOfMemory:
                    throw new OutOfMemoryException(LastErrorMessage());
                default:
                    throw new InvalidOperationException($"Planning call failed with status {status}: {LastErrorMessage()}");
            }
        }

        /// <summary>The native side's message for the last failure on this thread.</summary>
        internal static unsafe string LastErrorMessage()
        {
            byte* message = NativeMethods.quorvane_last_error_message();
            if (message == null)
            {
                return "unknown failure";
            }
            int length = 0;
            while (message[length] != 0)
            {
                length++;
            }
            return length == 0 ? "unknown failure" : Encoding.UTF8.GetString(message, length);
        }
    }
}
