using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

[assembly: InternalsVisibleTo("Quorvane.Tests")]

namespace Quorvane
{
    /// <summary>What the public classes share about their native handles.</summary>
    internal static class NativeHandles
    {
        /// <summary>
        /// DangerousAddRef, with a closed handle reported as an <see cref="ObjectDisposedException"/>
        /// that names <paramref name="owner"/>, the public class, instead of the handle's own type.
        /// </summary>
        internal static void AddRef(SafeHandle handle, string owner, ref bool referenced)
        {
            try
            {
                handle.DangerousAddRef(ref referenced);
            }
            catch (ObjectDisposedException)
            {
                throw new ObjectDisposedException(owner);
            }
        }

        /// <summary>
        /// The bytes one native real-input engine of length <paramref name="n"/> holds, as
        /// quorvane/RealSpectrum.h gives them: FFTW arrays of 8N + 16(N/2 + 1) bytes for even N
        /// and 32N for odd N, and a window table of 8N for every window but the rectangular one.
        /// </summary>
        internal static long RealSpectrumBytes(int n, Window window)
        {
            long length = n;
            long arrays = length % 2 == 0 ? 8 * length + 16 * (length / 2 + 1) : 32 * length;
            return arrays + (window == Window.Rectangular ? 0 : 8 * length);
        }

        /// <summary>
        /// The bytes one native analyser holds, as quorvane/SpectrumAnalyser.h and its source give
        /// them: its engines, the samples (N, and room of max(N, batch * min(N, H), min(4N, 2^18))),
        /// the rows of two batches when it has more than one thread, and two rows of N/2 + 1.
        /// </summary>
        internal static long AnalyserBytes(int n, int hop, Window window, int threads)
        {
            const long batchBytes = 64L << 20;
            const long roomSamples = 1L << 18;
            long length = n;
            long bins = length / 2 + 1;
            long stride = Math.Min(length, hop);
            long batch = threads == 1
                ? 1
                : Math.Max(threads, Math.Min(16L * threads, batchBytes / ((stride + bins) * sizeof(double))));
            long samples = length + Math.Max(Math.Max(length, batch * stride), Math.Min(4 * length, roomSamples));
            long rows = (threads > 1 ? 2 * batch * bins : 0) + 2 * bins;
            return threads * RealSpectrumBytes(n, window) + sizeof(double) * (samples + rows);
        }
    }
}
