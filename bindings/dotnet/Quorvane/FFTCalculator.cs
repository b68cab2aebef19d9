using System;

namespace Quorvane
{
    /// <summary>
    /// The normalised magnitude spectrum of blocks of 16-bit samples, computed by the native
    /// libquorvane with FFTW: each <see cref="Calculate"/> reads samples 0 .. N-1 of the sample
    /// array and writes, for k = 0 .. N/2, |X[k]| / N into the spectrum array, where X is the
    /// forward DFT of sample[j] × 2^-15 (full scale 1.0). A cosine of amplitude A on bin k,
    /// 0 &lt; k &lt; N/2, reads A/2; a constant c reads |c| at bin 0.
    /// </summary>
    /// <remarks>
    /// <para>The calculator keeps references to the caller's two arrays and pins them only while a
    /// <see cref="Calculate"/> runs, so it never fragments the managed heap between calls.</para>
    /// <para>Threads: one calculator computes on one thread at a time; distinct calculators may
    /// compute at once. <see cref="Dispose()"/> may be called from any thread, also while another
    /// thread is in <see cref="Calculate"/>: the native resources are released once the call has
    /// returned, and later calls throw <see cref="ObjectDisposedException"/>.</para>
    /// <para>Release: call <see cref="Dispose()"/>. The class has no finalizer; its native
    /// calculator is held by a <see cref="System.Runtime.InteropServices.SafeHandle"/>, so one
    /// that is never disposed is released when the collector finds it unreachable.</para>
    /// </remarks>
    public class FFTCalculator : IDisposable
    {
        private readonly int mNumSamples;
        private readonly short[]? mBufin;
        private readonly double[]? mBufout;
        private readonly CalculatorHandle mHandle;

        /// <summary>
        /// Plans a forward transform of length <paramref name="NumeroDeMuestras"/> with FFTW_MEASURE
        /// (microseconds to seconds depending on N; FFTW reuses what it learned for an N planned
        /// before in the process). Neither array is read, written or checked here: a null or short
        /// array fails in <see cref="Calculate"/>.
        /// </summary>
        /// <param name="NumeroDeMuestras">The block length N, at least 1.</param>
        /// <param name="BufferEntrada">The sample array: at least N elements when Calculate runs.</param>
        /// <param name="BufferSalida">The spectrum array: at least N/2 + 1 elements when Calculate runs.</param>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="NumeroDeMuestras"/> is less than 1.</exception>
        /// <exception cref="OutOfMemoryException">FFTW could not allocate or plan the transform.</exception>
        /// <exception cref="DllNotFoundException">libquorvane.so (or FFTW, which it needs) cannot be loaded.</exception>
        public unsafe FFTCalculator(int NumeroDeMuestras, short[]? BufferEntrada, double[]? BufferSalida)
        {
            mNumSamples = NumeroDeMuestras;
            mBufin = BufferEntrada;
            mBufout = BufferSalida;
            // Made before the native call, so that nothing can fail between the native calculator's
            // creation and its owner taking it.
            var handle = new CalculatorHandle();
            IntPtr calculator = IntPtr.Zero;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_calculator_create(NumeroDeMuestras, null, 0, null, 0, &calculator);
            }
            catch
            {
                handle.Dispose();
                throw;
            }
            if (status != NativeStatus.Ok)
            {
                handle.Dispose();
                throw CreateException(status, NumeroDeMuestras);
            }
            handle.Attach(calculator, 32L * NumeroDeMuestras);
            mHandle = handle;
        }

        /// <summary>
        /// Computes the spectrum of the current samples into the spectrum array (elements 0 .. N/2;
        /// later elements are never written, samples from N on never read).
        /// </summary>
        /// <exception cref="ObjectDisposedException">The calculator has been disposed.</exception>
        /// <exception cref="NullReferenceException">The sample array is null (nothing is written),
        /// or the spectrum array is null (raised after the transform).</exception>
        /// <exception cref="IndexOutOfRangeException">The sample array is shorter than N (the
        /// spectrum array is untouched), or the spectrum array is shorter than N/2 + 1 (its
        /// elements before its length hold their new values). The calculator stays usable.</exception>
        public unsafe void Calculate()
        {
            short[]? samples = mBufin;
            double[]? spectrum = mBufout;
            NativeStatus status;
            bool referenced = false;
            try
            {
                // Keeps Dispose on another thread from releasing the calculator during the call;
                // throws ObjectDisposedException naming this class once it has been disposed.
                NativeHandles.AddRef(mHandle, nameof(FFTCalculator), ref referenced);

                // An empty array is an array of length 0, not a null one, but fixed gives it a null
                // address: point it at a local instead (never read or written, as its length is 0).
                short noSample;
                double noBin;
                fixed (short* pinnedSamples = samples)
                fixed (double* pinnedSpectrum = spectrum)
                {
                    short* samplesAddress = pinnedSamples == null && samples != null ? &noSample : pinnedSamples;
                    double* spectrumAddress = pinnedSpectrum == null && spectrum != null ? &noBin : pinnedSpectrum;
                    status = NativeMethods.quorvane_calculator_calculate_arrays(
                        mHandle.DangerousGetHandle(), samplesAddress, samples?.Length ?? 0,
                        spectrumAddress, spectrum?.Length ?? 0);
                }
            }
            finally
            {
                if (referenced)
                {
                    mHandle.DangerousRelease();
                }
            }
            if (status != NativeStatus.Ok)
            {
                throw CalculateException(status);
            }
        }

        /// <summary>
        /// With <paramref name="disposing"/> true, gives the native calculator back (once; later
        /// calls do nothing). With false it releases nothing: an undisposed calculator's native
        /// side is released by the collector.
        /// </summary>
        /// <param name="disposing">True when called from <see cref="Dispose()"/>.</param>
        protected virtual void Dispose(bool disposing)
        {
            if (disposing)
            {
                mHandle.Dispose();
            }
        }

        /// <summary>Calls <see cref="Dispose(bool)"/> with true, then <see cref="GC.SuppressFinalize"/>.</summary>
        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        private static Exception CreateException(NativeStatus status, int n)
        {
            switch (status)
            {
                case NativeStatus.InvalidLength:
                    return new ArgumentOutOfRangeException("NumeroDeMuestras", n,
                        $"The block length N must be at least 1, got {n}.");
                case NativeStatus.OutOfMemory:
                    return new OutOfMemoryException(
                        $"FFTW could not allocate or plan a transform of length N = {n} (two arrays of {16L * n} bytes).");
                default:
                    return new InvalidOperationException($"quorvane_calculator_create failed with status {status} for N = {n}.");
            }
        }

        private Exception CalculateException(NativeStatus status)
        {
            int n = mNumSamples;
            int bins = n / 2 + 1;
            switch (status)
            {
                case NativeStatus.Disposed:
                    return new ObjectDisposedException(nameof(FFTCalculator));
                case NativeStatus.NullReference:
                    return new NullReferenceException(mBufin == null
                        ? "The sample array (BufferEntrada) is null."
                        : "The spectrum array (BufferSalida) is null.");
                case NativeStatus.IndexOutOfRange:
                    // The samples are checked first: when they are long enough, the spectrum failed.
                    return new IndexOutOfRangeException(mBufin != null && mBufin.Length < n
                        ? $"The sample array has {mBufin.Length} elements; N = {n} needs {n}."
                        : $"The spectrum array has {mBufout?.Length ?? 0} elements; N = {n} needs N/2 + 1 = {bins}.");
                default:
                    return new InvalidOperationException($"quorvane_calculator_calculate_arrays failed with status {status}.");
            }
        }
    }
}
