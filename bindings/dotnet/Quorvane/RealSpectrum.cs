using System;
using System.Threading;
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

    /// <summary>How a <see cref="RealSpectrum"/> plans its transform (docs/planning-modes.md).</summary>
    public enum PlanningMode
    {
        /// <summary>
        /// Measures the plan at construction (FFTW_MEASURE with the process's time limit, see
        /// <see cref="Planning"/>): the fastest computes, but construction takes seconds for a large
        /// N (about 20 s at 2^20) unless the wisdom has N. <see cref="RealSpectrum.IsMeasured"/> is
        /// always true.
        /// </summary>
        Measure = 0,
        /// <summary>
        /// Estimates the plan (FFTW_ESTIMATE), in milliseconds, unless the wisdom has N (its plan is
        /// taken then). Computes somewhat slower than a measured plan; never measures later.
        /// </summary>
        Estimate = 1,
        /// <summary>
        /// Starts on the estimate (or the wisdom's plan for N) and has the library's planner
        /// measure N in the background (on Linux in a child process, at the lowest priority, which
        /// the process's end never waits for); the first Compute after the measured plan is made
        /// switches to it, before reading its input. The two plans' results agree within the
        /// accuracy bound, not bit for bit.
        /// </summary>
        EstimateThenMeasure = 2,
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
    /// untouched. The input and the spectrum may overlap (spans over one buffer, in place too):
    /// the input is read in full before the spectrum is written. Threads: one engine computes on one thread at a time; distinct engines compute
    /// at once. <see cref="Dispose"/> may be called from any thread at any time: a Compute then
    /// either completes or throws <see cref="ObjectDisposedException"/>. An engine never disposed
    /// is released when the collector finds it unreachable. With
    /// <see cref="PlanningMode.EstimateThenMeasure"/>, Dispose during the background measurement
    /// returns at once (the library's planner skips the measurement or ends it, and frees its plan).
    /// </remarks>
    public sealed class RealSpectrum : IDisposable
    {
        private readonly EngineHandle mHandle;

        /// <summary>Makes the window and plans the transform (with the process's planning settings, see <see cref="Planning"/>).</summary>
        /// <param name="n">The block length N, at least 1.</param>
        /// <param name="window">The window.</param>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="n"/> is less than 1, or <paramref name="window"/> is not a <see cref="Quorvane.Window"/>.</exception>
        /// <exception cref="OutOfMemoryException">FFTW could not allocate or plan the transform.</exception>
        public RealSpectrum(int n, Window window)
            : this(n, window, PlanningMode.Measure)
        {
        }

        /// <summary>Makes the window and plans the transform as <paramref name="mode"/> says.</summary>
        /// <param name="n">The block length N, at least 1.</param>
        /// <param name="window">The window.</param>
        /// <param name="mode">How the plan is made; <see cref="PlanningMode.Estimate"/> and <see cref="PlanningMode.EstimateThenMeasure"/> return in milliseconds.</param>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="n"/> is less than 1, <paramref name="window"/> is not a <see cref="Quorvane.Window"/>, or <paramref name="mode"/> is not a <see cref="PlanningMode"/>.</exception>
        /// <exception cref="OutOfMemoryException">FFTW could not allocate or plan the transform.</exception>
        public unsafe RealSpectrum(int n, Window window, PlanningMode mode)
        {
            if (n < 1)
            {
                throw new ArgumentOutOfRangeException(nameof(n), n, $"The block length N must be at least 1, got {n}.");
            }
            if (window < Window.Rectangular || window > Window.FlatTop)
            {
                throw new ArgumentOutOfRangeException(nameof(window), window, $"Not a window: {(int)window}.");
            }
            if (mode < PlanningMode.Measure || mode > PlanningMode.EstimateThenMeasure)
            {
                throw new ArgumentOutOfRangeException(nameof(mode), mode, $"Not a planning mode: {(int)mode}.");
            }
            var handle = new EngineHandle();
            IntPtr engine = IntPtr.Zero;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_real_spectrum_create_with_mode(n, (int)window, (int)mode, &engine);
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
                    : (Exception)new InvalidOperationException($"quorvane_real_spectrum_create_with_mode failed with status {status} for N = {n}, window {window}, mode {mode}.");
            }
            handle.Attach(engine, NativeHandles.RealSpectrumBytes(n, window));
            mHandle = handle;
            Length = n;
            Window = window;
            Mode = mode;
        }

        /// <summary>N, the block length.</summary>
        public int Length { get; }

        /// <summary>N/2 + 1, the number of bins each Compute writes.</summary>
        public int Bins => Length / 2 + 1;

        /// <summary>The window.</summary>
        public Window Window { get; }

        /// <summary>How the plan was made.</summary>
        public PlanningMode Mode { get; }

        /// <summary>
        /// True when the engine computes, or from its next call on will compute, with a measured
        /// plan: always for <see cref="PlanningMode.Measure"/>; for the other modes when the wisdom
        /// had N at construction, and for <see cref="PlanningMode.EstimateThenMeasure"/> also once
        /// the background measurement is made. Same thread rules as Compute.
        /// </summary>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public bool IsMeasured
        {
            get
            {
                bool referenced = false;
                try
                {
                    AddRef(ref referenced);
                    return NativeMethods.quorvane_real_spectrum_is_measured(mHandle.DangerousGetHandle()) != 0;
                }
                finally
                {
                    if (referenced)
                    {
                        mHandle.DangerousRelease();
                    }
                }
            }
        }

        /// <summary>
        /// Waits until no background measurement is pending, for at most <paramref name="timeout"/>
        /// (returns at once for <see cref="PlanningMode.Measure"/> and <see cref="PlanningMode.Estimate"/>),
        /// then returns <see cref="IsMeasured"/>. Same thread rules as Compute.
        /// </summary>
        /// <param name="timeout">The longest wait, rounded up to whole milliseconds; <see cref="TimeSpan.Zero"/> only looks; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <returns>Whether the engine computes, or from its next call on computes, with a measured plan.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="timeout"/> is negative and not <see cref="Timeout.InfiniteTimeSpan"/>.</exception>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public bool WaitUntilMeasured(TimeSpan timeout)
        {
            if (timeout < TimeSpan.Zero && timeout != Timeout.InfiniteTimeSpan)
            {
                throw new ArgumentOutOfRangeException(nameof(timeout), timeout,
                    $"The timeout must be at least zero or Timeout.InfiniteTimeSpan, got {timeout.TotalMilliseconds} ms.");
            }
            long milliseconds = timeout == Timeout.InfiniteTimeSpan
                ? -1
                : timeout.Ticks / TimeSpan.TicksPerMillisecond + (timeout.Ticks % TimeSpan.TicksPerMillisecond != 0 ? 1 : 0);
            return Wait(milliseconds);
        }

        /// <summary>
        /// Waits without limit until no background measurement is pending. Afterwards
        /// <see cref="IsMeasured"/> is true unless FFTW could not make the plan or the library's
        /// planner was stopped. Same thread rules as Compute.
        /// </summary>
        /// <exception cref="ObjectDisposedException">The engine has been disposed.</exception>
        public void WaitUntilMeasured() => Wait(-1);

        private unsafe bool Wait(long milliseconds)
        {
            int measured = 0;
            NativeStatus status;
            bool referenced = false;
            try
            {
                // As in Compute: a Dispose on another thread takes effect when the wait returns.
                AddRef(ref referenced);
                status = NativeMethods.quorvane_real_spectrum_wait_until_measured(mHandle.DangerousGetHandle(), milliseconds, &measured);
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
                throw new InvalidOperationException($"quorvane_real_spectrum_wait_until_measured failed with status {status}.");
            }
            return measured != 0;
        }

        /// <summary>DangerousAddRef, with the disposed handle reported as <see cref="ObjectDisposedException"/> naming this class.</summary>
        private void AddRef(ref bool referenced) => NativeHandles.AddRef(mHandle, nameof(RealSpectrum), ref referenced);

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
                // Keeps a Dispose on another thread from releasing the engine during the call; a
                // Dispose after CheckLengths throws ObjectDisposedException naming this class here.
                AddRef(ref referenced);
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
