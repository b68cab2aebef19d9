using System;
using Microsoft.Win32.SafeHandles;

namespace Quorvane
{
    /// <summary>The window a <see cref="RealSpectrum"/> weights each block with (periodic forms).</summary>
    public enum Window
    {
        /// <summary>No weighting.</summary>
        Rectangular = 0,
        /// <summary>Hann.</summary>
        Hann = 1,
        /// <summary>Hamming (0.54, 0.46).</summary>
        Hamming = 2,
        /// <summary>4-term Blackman-Harris.</summary>
        BlackmanHarris = 3,
        /// <summary>5-term flat top.</summary>
        FlatTop = 4,
    }

    /// <summary>
    /// A real-input spectrum engine for one block length N and one window: each Compute writes
    /// spectrum[k] = |X_w[k]| / sum(w), k = 0 .. N/2, where X_w is the forward DFT of the windowed
    /// block (int16 samples are scaled by 2^-15, float and double taken as they are), so a sine of
    /// amplitude A on bin k (0 &lt; k &lt; N/2) reads A/2 for every window. The arrays come with
    /// each call and are pinned only during it.
    /// </summary>
    /// <remarks>
    /// Every argument is checked before anything is written: on any exception the spectrum is
    /// untouched. Threads: one engine computes on one thread at a time; distinct engines compute
    /// at once. <see cref="Dispose"/> may be called from any thread at any time: a Compute then
    /// either completes or throws <see cref="ObjectDisposedException"/>. An engine never disposed
    /// is released when the collector finds it unreachable.
    /// </remarks>
    public sealed class RealSpectrum : IDisposable
    {
        private readonly EngineHandle mHandle;

        /// <summary>Makes the window and plans the transform (with the process's planning settings, see <see cref="Planning"/>).</summary>
        /// <param name="n">The block length N, at least 1.</param>
        /// <param name="window">The window.</param>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="n"/> is less than 1, or <paramref name="window"/> is not a <see cref="Quorvane.Window"/>.</exception>
        /// <exception cref="OutOfMemoryException">FFTW could not allocate or plan the transform.</exception>
        public unsafe RealSpectrum(int n, Window window)
        {
            if (n < 1)
            {
                throw new ArgumentOutOfRangeException(nameof(n), n, $"The block length N must be at least 1, got {n}.");
            }
            if (window < Window.Rectangular || window > Window.FlatTop)
            {
                throw new ArgumentOutOfRangeException(nameof(window), window, $"Not a window: {(int)window}.");
            }
            var handle = new EngineHandle();
            IntPtr engine = IntPtr.Zero;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_real_spectrum_create(n, (int)window, &engine);
            }
            catch
            {
                handle.Dispose();
                throw;
            }
            if (status != NativeStatus.Ok)
            {
                handle.Dispose();
                throw status == NativeStatus.OutOfMemory
                    ? new OutOfMemoryException($"FFTW could not allocate or plan a real transform of length N = {n}.")
                    : (Exception)new InvalidOperationException($"quorvane_real_spectrum_create failed with status {status} for N = {n}, window {window}.");
            }
            handle.Attach(engine, 24L * n);
            mHandle = handle;
            Length = n;
            Window = window;
        }

        /// <summary>N, the block length.</summary>
        public int Length { get; }

        /// <summary>N/2 + 1, the number of bins each Compute writes.</summary>
        public int Bins => Length / 2 + 1;

        /// <summary>The window.</summary>
        public Window Window { get; }

        /// <summary>The spectrum of input[0 .. N-1] (16-bit samples, full scale 1.0) into spectrum[0 .. N/2].</summary>
        /// <param name="input">At least N samples; later ones are ignored.</param>
        /// <param name="spectrum">At least N/2 + 1 elements; later ones are not written.</param>
        /// <exception cref="ArgumentNullException">An array is null.</exception>
        /// <exception cref="ArgumentException">An array is too short.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public unsafe void Compute(short[] input, double[] spectrum)
        {
            CheckArrays(input, input?.Length ?? 0, spectrum);
            fixed (short* i = input)
            fixed (double* s = spectrum)
            {
                Invoke(NativeMethods.quorvane_real_spectrum_compute_int16, i, input!.Length, s, spectrum!.Length);
            }
        }

        /// <summary>The spectrum of input[0 .. N-1] (floats taken as they are) into spectrum[0 .. N/2].</summary>
        /// <param name="input">At least N samples; later ones are ignored.</param>
        /// <param name="spectrum">At least N/2 + 1 elements; later ones are not written.</param>
        /// <exception cref="ArgumentNullException">An array is null.</exception>
        /// <exception cref="ArgumentException">An array is too short.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public unsafe void Compute(float[] input, double[] spectrum)
        {
            CheckArrays(input, input?.Length ?? 0, spectrum);
            fixed (float* i = input)
            fixed (double* s = spectrum)
            {
                Invoke(NativeMethods.quorvane_real_spectrum_compute_float, i, input!.Length, s, spectrum!.Length);
            }
        }

        /// <summary>The spectrum of input[0 .. N-1] (doubles taken as they are) into spectrum[0 .. N/2].</summary>
        /// <param name="input">At least N samples; later ones are ignored.</param>
        /// <param name="spectrum">At least N/2 + 1 elements; later ones are not written.</param>
        /// <exception cref="ArgumentNullException">An array is null.</exception>
        /// <exception cref="ArgumentException">An array is too short.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public unsafe void Compute(double[] input, double[] spectrum)
        {
            CheckArrays(input, input?.Length ?? 0, spectrum);
            fixed (double* i = input)
            fixed (double* s = spectrum)
            {
                Invoke(NativeMethods.quorvane_real_spectrum_compute_double, i, input!.Length, s, spectrum!.Length);
            }
        }

#if NET8_0_OR_GREATER
        /// <summary>The spectrum of input[0 .. N-1] (16-bit samples, full scale 1.0) into spectrum[0 .. N/2].</summary>
        /// <param name="input">At least N samples; later ones are ignored.</param>
        /// <param name="spectrum">At least N/2 + 1 elements; later ones are not written.</param>
        /// <exception cref="ArgumentException">A span is too short.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public unsafe void Compute(ReadOnlySpan<short> input, Span<double> spectrum)
        {
            CheckLengths(input.Length, spectrum.Length);
            fixed (short* i = input)
            fixed (double* s = spectrum)
            {
                Invoke(NativeMethods.quorvane_real_spectrum_compute_int16, i, input.Length, s, spectrum.Length);
            }
        }

        /// <summary>The spectrum of input[0 .. N-1] (floats taken as they are) into spectrum[0 .. N/2].</summary>
        /// <param name="input">At least N samples; later ones are ignored.</param>
        /// <param name="spectrum">At least N/2 + 1 elements; later ones are not written.</param>
        /// <exception cref="ArgumentException">A span is too short.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public unsafe void Compute(ReadOnlySpan<float> input, Span<double> spectrum)
        {
            CheckLengths(input.Length, spectrum.Length);
            fixed (float* i = input)
            fixed (double* s = spectrum)
            {
                Invoke(NativeMethods.quorvane_real_spectrum_compute_float, i, input.Length, s, spectrum.Length);
            }
        }

        /// <summary>The spectrum of input[0 .. N-1] (doubles taken as they are) into spectrum[0 .. N/2].</summary>
        /// <param name="input">At least N samples; later ones are ignored.</param>
        /// <param name="spectrum">At least N/2 + 1 elements; later ones are not written.</param>
        /// <exception cref="ArgumentException">A span is too short.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public unsafe void Compute(ReadOnlySpan<double> input, Span<double> spectrum)
        {
            CheckLengths(input.Length, spectrum.Length);
            fixed (double* i = input)
            fixed (double* s = spectrum)
            {
                Invoke(NativeMethods.quorvane_real_spectrum_compute_double, i, input.Length, s, spectrum.Length);
            }
        }
#endif

        /// <summary>Gives the engine's FFTW resources back; later calls do nothing, and Compute then throws <see cref="ObjectDisposedException"/>.</summary>
        public void Dispose() => mHandle.Dispose();

        private void CheckArrays(Array? input, int inputLength, double[]? spectrum)
        {
            if (input == null)
            {
                throw new ArgumentNullException(nameof(input));
            }
            if (spectrum == null)
            {
                throw new ArgumentNullException(nameof(spectrum));
            }
            CheckLengths(inputLength, spectrum.Length);
        }

        private void CheckLengths(int inputLength, int spectrumLength)
        {
            if (mHandle.IsClosed)
            {
                throw new ObjectDisposedException(nameof(RealSpectrum));
            }
            if (inputLength < Length)
            {
                throw new ArgumentException($"The input has {inputLength} elements; N = {Length} needs {Length}.", "input");
            }
            if (spectrumLength < Bins)
            {
                throw new ArgumentException($"The spectrum has {spectrumLength} elements; N = {Length} needs N/2 + 1 = {Bins}.", "spectrum");
            }
        }

        private unsafe delegate NativeStatus ComputeCall<T>(IntPtr engine, T* input, int inputLength, double* spectrum, int spectrumLength)
            where T : unmanaged;

        private unsafe void Invoke<T>(ComputeCall<T> call, T* input, int inputLength, double* spectrum, int spectrumLength)
            where T : unmanaged
        {
            NativeStatus status;
            bool referenced = false;
            try
            {
                // Keeps a Dispose on another thread from releasing the engine during the call.
                mHandle.DangerousAddRef(ref referenced);
                status = call(mHandle.DangerousGetHandle(), input, inputLength, spectrum, spectrumLength);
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
                // The arguments were checked above, so only a release between the check and the call gets here.
                throw status == NativeStatus.Disposed
                    ? new ObjectDisposedException(nameof(RealSpectrum))
                    : (Exception)new InvalidOperationException($"The real-spectrum compute failed with status {status}.");
            }
        }

        private sealed class EngineHandle : SafeHandleZeroOrMinusOneIsInvalid
        {
            private long mPressure;

            internal EngineHandle() : base(ownsHandle: true)
            {
            }

            internal void Attach(IntPtr engine, long nativeBytes)
            {
                SetHandle(engine);
                mPressure = nativeBytes;
                GC.AddMemoryPressure(mPressure);
            }

            protected override bool ReleaseHandle()
            {
                NativeMethods.quorvane_real_spectrum_destroy(handle);
                if (mPressure > 0)
                {
                    GC.RemoveMemoryPressure(mPressure);
                }
                return true;
            }
        }
    }
}
