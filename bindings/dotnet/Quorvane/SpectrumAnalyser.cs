using System;
using Microsoft.Win32.SafeHandles;

namespace Quorvane
{
    /// <summary>What each spectrum of a <see cref="SpectrumAnalyser"/> holds, from m[k] = |X_w[k]| / sum(w).</summary>
    /// <remarks>
    /// d[k] is 2 for k = 1 .. ceil(N/2) - 1 and 1 otherwise (DC, and for even N the Nyquist bin, are not doubled);
    /// S1 = sum(w), S2 = sum(w²), fs the sample rate.
    /// </remarks>
    public enum Scaling
    {
        /// <summary>m[k]: a sine of amplitude A on a bin reads A/2.</summary>
        Magnitude = 0,
        /// <summary>d[k]·m[k]: a sine of amplitude A reads A, so a full-scale sine is 0 dBFS.</summary>
        Amplitude = 1,
        /// <summary>d[k]·m[k]² in V²: scipy.signal.welch(scaling='spectrum').</summary>
        Power = 2,
        /// <summary>d[k]·m[k]²·S1²/(fs·S2) in V²/Hz: scipy.signal.welch(scaling='density'); needs <see cref="AnalyserOptions.SampleRate"/>.</summary>
        Density = 3,
    }

    /// <summary>How a <see cref="SpectrumAnalyser"/> averages the blocks since construction or <see cref="SpectrumAnalyser.Reset"/>, all in power (m[k]²).</summary>
    public enum Averaging
    {
        /// <summary>Each spectrum is its own block's.</summary>
        None = 0,
        /// <summary>The mean of every block's power (Welch's method).</summary>
        Mean = 1,
        /// <summary>q₁ = p₁, q_b = q_{b-1} + a·(p_b - q_{b-1}), a = 1 - exp(-Hop / (TimeConstant·SampleRate)).</summary>
        Exponential = 2,
        /// <summary>The largest power each bin has had.</summary>
        PeakHold = 3,
    }

    /// <summary>Which sample a <see cref="SpectrumAnalyser"/> takes from each interleaved frame.</summary>
    public enum ChannelMix
    {
        /// <summary>The value <see cref="AnalyserOptions.Channel"/> of each frame.</summary>
        One = 0,
        /// <summary>The mean of the frame's values.</summary>
        Mean = 1,
    }

    /// <summary>The settings of a <see cref="SpectrumAnalyser"/>; checked when the analyser is made, which keeps a copy.</summary>
    public sealed class AnalyserOptions
    {
        /// <summary>The block length N, at least 1.</summary>
        public int N { get; set; }

        /// <summary>Samples from one block's start to the next one's, at least 1 (above N leaves samples out).</summary>
        public int Hop { get; set; }

        /// <summary>The window (periodic form).</summary>
        public Window Window { get; set; } = Window.Hann;

        /// <summary>Values per interleaved frame, at least 1.</summary>
        public int Channels { get; set; } = 1;

        /// <summary>One channel, or the mean of all.</summary>
        public ChannelMix Mix { get; set; } = ChannelMix.One;

        /// <summary>The channel analysed with <see cref="ChannelMix.One"/>, 0 .. Channels - 1.</summary>
        public int Channel { get; set; }

        /// <summary>What each spectrum holds.</summary>
        public Scaling Scaling { get; set; } = Scaling.Magnitude;

        /// <summary>In Hz, finite and not negative; above 0 for <see cref="Scaling.Density"/> and <see cref="Averaging.Exponential"/>.</summary>
        public double SampleRate { get; set; }

        /// <summary>How the blocks are averaged.</summary>
        public Averaging Averaging { get; set; } = Averaging.None;

        /// <summary>In seconds, finite and not negative; above 0 for <see cref="Averaging.Exponential"/>.</summary>
        public double TimeConstant { get; set; }

        /// <summary>Engines computing the blocks of one push at once, 1 .. 256; the output is the same for any number.</summary>
        public int Threads { get; set; } = 1;

        /// <summary>
        /// How the engines plan (docs/analyser.md): <see cref="PlanningMode.Measure"/> (the default)
        /// measures at construction; <see cref="PlanningMode.Estimate"/> keeps FFTW's estimate (or the
        /// wisdom's plan); <see cref="PlanningMode.EstimateThenMeasure"/> starts on the estimate and
        /// switches every engine together, at the start of the first push after the background
        /// measurement is made, so that one push never mixes plans.
        /// </summary>
        public PlanningMode Planning { get; set; } = PlanningMode.Measure;

        internal AnalyserOptions Clone() => (AnalyserOptions)MemberwiseClone();
    }

    /// <summary>
    /// Spectra of a stream of samples: push any number of interleaved values at a time, and every
    /// <see cref="AnalyserOptions.Hop"/> samples, once N are there, get the spectrum of the last N
    /// (B = N/2 + 1 doubles), scaled and averaged as the options say. Splitting the same values into
    /// pushes anywhere, mid-frame included, gives the same spectra as one push. Values are taken as
    /// v·2^-15 for short (full scale 1.0) and as they are for float and double.
    /// </summary>
    /// <remarks>
    /// <para>Every argument is checked before anything is consumed or written: on any exception the
    /// analyser and the buffers are as they were. The rows a push writes must not overlap its input
    /// (spans over one buffer, or one double[] as both): a row would overwrite values not yet read,
    /// so such a push throws <see cref="ArgumentException"/>.</para>
    /// <para>A push allocates nothing and, with one thread, takes no lock, except the one push
    /// that switches an <see cref="PlanningMode.EstimateThenMeasure"/> analyser to the measured
    /// plan: it gives the estimate engines back (a plan that finds FFTW's lock busy is queued in one
    /// small record), and with Threads above 1 makes Threads - 1 engines as construction does,
    /// allocating and waiting for the library's FFTW lock while another thread plans; that push
    /// throws <see cref="OutOfMemoryException"/> when it cannot make them, consuming nothing and
    /// keeping the estimate plans. A push of no values makes the switch, once it is due, outside a
    /// time-critical path.</para>
    /// <para>Threads: one analyser is used by one thread at a
    /// time; distinct analysers may be used at once. <see cref="Dispose"/> may be called from any
    /// thread: a push then either completes or throws <see cref="ObjectDisposedException"/>. An
    /// analyser never disposed is released when the collector finds it unreachable.</para>
    /// </remarks>
    public sealed class SpectrumAnalyser : IDisposable
    {
        private const int MaxThreads = 256;
        private readonly AnalyserHandle mHandle;
        private readonly AnalyserOptions mOptions;

        /// <summary>Checks the options, then makes the engines (planned with the process's settings, see <see cref="Planning"/>) and threads.</summary>
        /// <param name="options">The settings; a copy is kept.</param>
        /// <exception cref="ArgumentNullException"><paramref name="options"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">An option is outside its range; the message names it and its value.</exception>
        /// <exception cref="OutOfMemoryException">FFTW could not allocate or plan, or the threads could not start.</exception>
        public unsafe SpectrumAnalyser(AnalyserOptions options)
        {
            if (options == null)
            {
                throw new ArgumentNullException(nameof(options));
            }
            AnalyserOptions o = options.Clone();
            Check(o);
            var native = new NativeMethods.AnalyserOptionsNative
            {
                N = o.N,
                Hop = o.Hop,
                Window = (int)o.Window,
                Channels = o.Channels,
                Mix = (int)o.Mix,
                Channel = o.Channel,
                Scaling = (int)o.Scaling,
                SampleRate = o.SampleRate,
                Averaging = (int)o.Averaging,
                TimeConstant = o.TimeConstant,
                Threads = o.Threads,
                Planning = (int)o.Planning,
            };
            var handle = new AnalyserHandle();
            IntPtr analyser = IntPtr.Zero;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_analyser_create(&native, &analyser);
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
                    ? new OutOfMemoryException($"FFTW could not allocate or plan {o.Threads} engines of length N = {o.N}, or the threads could not start.")
                    : (Exception)new InvalidOperationException($"quorvane_analyser_create failed with status {status} for N = {o.N}, hop {o.Hop}.");
            }
            handle.Attach(analyser, NativeHandles.AnalyserBytes(o.N, o.Hop, o.Window, o.Threads));
            mHandle = handle;
            mOptions = o;
        }

        /// <summary>N, the block length.</summary>
        public int Length => mOptions.N;

        /// <summary>The hop.</summary>
        public int Hop => mOptions.Hop;

        /// <summary>B = N/2 + 1, the doubles in each spectrum.</summary>
        public int Bins => mOptions.N / 2 + 1;

        /// <summary>A copy of the options the analyser was made with.</summary>
        public AnalyserOptions Options => mOptions.Clone();

        /// <summary>The blocks completed since construction or <see cref="Reset"/>.</summary>
        public long Blocks { get; private set; }

        /// <summary>The spectra a push of <paramref name="count"/> values would give now (0 for a count of 0 or less).</summary>
        /// <exception cref="ObjectDisposedException">The analyser has been disposed.</exception>
        public unsafe int SpectraFor(int count)
        {
            int spectra = 0;
            bool referenced = false;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_analyser_spectra_for(Acquire(ref referenced), count, &spectra);
            }
            finally
            {
                Release(referenced);
            }
            Succeeded(status);
            return spectra;
        }

        /// <summary>Consumes the values and writes every spectrum they complete, in block order, as rows of <see cref="Bins"/> doubles.</summary>
        /// <param name="input">Interleaved 16-bit values.</param>
        /// <param name="spectra">At least SpectraFor(input.Length)·Bins elements; later ones are not written.</param>
        /// <returns>The number of spectra written.</returns>
        /// <exception cref="ArgumentNullException">An array is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="spectra"/> is too short, or the rows written overlap the input.</exception>
        /// <exception cref="OutOfMemoryException">The push that switches to the measured plan could not make its engines (see the remarks).</exception>
        /// <exception cref="ObjectDisposedException">The analyser has been disposed.</exception>
        public int Push(short[] input, double[] spectra) => Push(input, 0, input?.Length ?? 0, spectra);

        /// <summary>Consumes input[offset .. offset + count - 1] and writes every spectrum they complete (see <see cref="Push(short[], double[])"/>).</summary>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="offset"/> and <paramref name="count"/> are not a range of <paramref name="input"/>.</exception>
        public unsafe int Push(short[] input, int offset, int count, double[] spectra)
        {
            int rows = CheckArrays(input, offset, count, spectra, nameof(spectra));
            fixed (short* i = input)
            fixed (double* s = spectra)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_int16, i + offset, count, s, spectra.Length, rows);
            }
        }

        /// <summary>Consumes the values; the spectra they complete go into the average (see <see cref="Latest(double[])"/>) and are not written.</summary>
        public int Push(short[] input) => Push(input, 0, input?.Length ?? 0);

        /// <summary>Consumes input[offset .. offset + count - 1]; the spectra they complete are not written.</summary>
        public unsafe int Push(short[] input, int offset, int count)
        {
            int rows = CheckArrays(input, offset, count, null, null);
            fixed (short* i = input)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_int16, i + offset, count, null, 0, rows);
            }
        }

        /// <summary>As <see cref="Push(short[], double[])"/>, for float values taken as they are.</summary>
        public int Push(float[] input, double[] spectra) => Push(input, 0, input?.Length ?? 0, spectra);

        /// <summary>As <see cref="Push(short[], int, int, double[])"/>, for float values.</summary>
        public unsafe int Push(float[] input, int offset, int count, double[] spectra)
        {
            int rows = CheckArrays(input, offset, count, spectra, nameof(spectra));
            fixed (float* i = input)
            fixed (double* s = spectra)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_float, i + offset, count, s, spectra.Length, rows);
            }
        }

        /// <summary>As <see cref="Push(short[])"/>, for float values.</summary>
        public int Push(float[] input) => Push(input, 0, input?.Length ?? 0);

        /// <summary>As <see cref="Push(short[], int, int)"/>, for float values.</summary>
        public unsafe int Push(float[] input, int offset, int count)
        {
            int rows = CheckArrays(input, offset, count, null, null);
            fixed (float* i = input)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_float, i + offset, count, null, 0, rows);
            }
        }

        /// <summary>As <see cref="Push(short[], double[])"/>, for double values taken as they are.</summary>
        public int Push(double[] input, double[] spectra) => Push(input, 0, input?.Length ?? 0, spectra);

        /// <summary>As <see cref="Push(short[], int, int, double[])"/>, for double values.</summary>
        public unsafe int Push(double[] input, int offset, int count, double[] spectra)
        {
            int rows = CheckArrays(input, offset, count, spectra, nameof(spectra));
            fixed (double* i = input)
            fixed (double* s = spectra)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_double, i + offset, count, s, spectra.Length, rows);
            }
        }

        /// <summary>As <see cref="Push(short[])"/>, for double values.</summary>
        public int Push(double[] input) => Push(input, 0, input?.Length ?? 0);

        /// <summary>As <see cref="Push(short[], int, int)"/>, for double values.</summary>
        public unsafe int Push(double[] input, int offset, int count)
        {
            int rows = CheckArrays(input, offset, count, null, null);
            fixed (double* i = input)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_double, i + offset, count, null, 0, rows);
            }
        }

#if NET8_0_OR_GREATER
        /// <summary>Consumes the values (interleaved 16-bit) and writes every spectrum they complete, in block order, as rows of <see cref="Bins"/> doubles.</summary>
        /// <param name="input">The values.</param>
        /// <param name="spectra">At least SpectraFor(input.Length)·Bins elements; later ones are not written.</param>
        /// <returns>The number of spectra written.</returns>
        /// <exception cref="ArgumentException"><paramref name="spectra"/> is too short, or the rows written overlap the input.</exception>
        /// <exception cref="OutOfMemoryException">The push that switches to the measured plan could not make its engines (see the remarks).</exception>
        /// <exception cref="ObjectDisposedException">The analyser has been disposed.</exception>
        public unsafe int Push(ReadOnlySpan<short> input, Span<double> spectra)
        {
            int rows = CheckRows(input.Length, spectra.Length, nameof(spectra));
            fixed (short* i = input)
            fixed (double* s = spectra)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_int16, i, input.Length, s, spectra.Length, rows);
            }
        }

        /// <summary>Consumes the values; the spectra they complete go into the average and are not written.</summary>
        public unsafe int Push(ReadOnlySpan<short> input)
        {
            int rows = CheckRows(input.Length, -1, null);
            fixed (short* i = input)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_int16, i, input.Length, null, 0, rows);
            }
        }

        /// <summary>As <see cref="Push(ReadOnlySpan{short}, Span{double})"/>, for float values.</summary>
        public unsafe int Push(ReadOnlySpan<float> input, Span<double> spectra)
        {
            int rows = CheckRows(input.Length, spectra.Length, nameof(spectra));
            fixed (float* i = input)
            fixed (double* s = spectra)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_float, i, input.Length, s, spectra.Length, rows);
            }
        }

        /// <summary>As <see cref="Push(ReadOnlySpan{short})"/>, for float values.</summary>
        public unsafe int Push(ReadOnlySpan<float> input)
        {
            int rows = CheckRows(input.Length, -1, null);
            fixed (float* i = input)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_float, i, input.Length, null, 0, rows);
            }
        }

        /// <summary>As <see cref="Push(ReadOnlySpan{short}, Span{double})"/>, for double values.</summary>
        public unsafe int Push(ReadOnlySpan<double> input, Span<double> spectra)
        {
            int rows = CheckRows(input.Length, spectra.Length, nameof(spectra));
            fixed (double* i = input)
            fixed (double* s = spectra)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_double, i, input.Length, s, spectra.Length, rows);
            }
        }

        /// <summary>As <see cref="Push(ReadOnlySpan{short})"/>, for double values.</summary>
        public unsafe int Push(ReadOnlySpan<double> input)
        {
            int rows = CheckRows(input.Length, -1, null);
            fixed (double* i = input)
            {
                return PushNative(NativeMethods.quorvane_analyser_push_double, i, input.Length, null, 0, rows);
            }
        }

        /// <summary>Copies the latest spectrum (the average after the latest block) to spectrum[0 .. Bins - 1]; with no block yet, writes nothing.</summary>
        /// <returns><see cref="Blocks"/>.</returns>
        /// <exception cref="ArgumentException"><paramref name="spectrum"/> is shorter than <see cref="Bins"/>.</exception>
        /// <exception cref="ObjectDisposedException">The analyser has been disposed.</exception>
        public unsafe long Latest(Span<double> spectrum)
        {
            CheckLatest(spectrum.Length);
            fixed (double* s = spectrum)
            {
                return LatestNative(s, spectrum.Length);
            }
        }
#endif

        /// <summary>Copies the latest spectrum (the average after the latest block) to spectrum[0 .. Bins - 1]; with no block yet, writes nothing.</summary>
        /// <returns><see cref="Blocks"/>.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="spectrum"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="spectrum"/> is shorter than <see cref="Bins"/>.</exception>
        /// <exception cref="ObjectDisposedException">The analyser has been disposed.</exception>
        public unsafe long Latest(double[] spectrum)
        {
            if (spectrum == null)
            {
                throw new ArgumentNullException(nameof(spectrum));
            }
            CheckLatest(spectrum.Length);
            fixed (double* s = spectrum)
            {
                return LatestNative(s, spectrum.Length);
            }
        }

        /// <summary>Forgets the samples, the partial frame, the blocks and the average: the next value pushed starts block 0 again.</summary>
        /// <exception cref="ObjectDisposedException">The analyser has been disposed.</exception>
        public void Reset()
        {
            bool referenced = false;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_analyser_reset(Acquire(ref referenced));
            }
            finally
            {
                Release(referenced);
            }
            Succeeded(status);
            Blocks = 0;
        }

        /// <summary>Stops the threads and gives the engines back; later calls do nothing, and the other members then throw <see cref="ObjectDisposedException"/>.</summary>
        public void Dispose() => mHandle.Dispose();

        private static void Check(AnalyserOptions o)
        {
            static ArgumentOutOfRangeException OutOfRange(string name, object value, string message) =>
                new ArgumentOutOfRangeException(nameof(Options) + "." + name, value, message);

            if (o.N < 1)
            {
                throw OutOfRange(nameof(o.N), o.N, $"The block length N must be at least 1, got {o.N}.");
            }
            if (o.Hop < 1)
            {
                throw OutOfRange(nameof(o.Hop), o.Hop, $"The hop must be at least 1, got {o.Hop}.");
            }
            if (o.Channels < 1)
            {
                throw OutOfRange(nameof(o.Channels), o.Channels, $"Channels must be at least 1, got {o.Channels}.");
            }
            if (o.Channel < 0 || o.Channel >= o.Channels)
            {
                throw OutOfRange(nameof(o.Channel), o.Channel, $"Channel {o.Channel} does not exist in frames of {o.Channels} channels (0 .. {o.Channels - 1}).");
            }
            if (o.Threads < 1 || o.Threads > MaxThreads)
            {
                throw OutOfRange(nameof(o.Threads), o.Threads, $"Threads must be from 1 to {MaxThreads}, got {o.Threads}.");
            }
            if (o.Window < Window.Rectangular || o.Window > Window.FlatTop)
            {
                throw OutOfRange(nameof(o.Window), o.Window, $"Not a window: {(int)o.Window}.");
            }
            if (o.Mix < ChannelMix.One || o.Mix > ChannelMix.Mean)
            {
                throw OutOfRange(nameof(o.Mix), o.Mix, $"Not a channel mix: {(int)o.Mix}.");
            }
            if (o.Scaling < Scaling.Magnitude || o.Scaling > Scaling.Density)
            {
                throw OutOfRange(nameof(o.Scaling), o.Scaling, $"Not a scaling: {(int)o.Scaling}.");
            }
            if (o.Averaging < Averaging.None || o.Averaging > Averaging.PeakHold)
            {
                throw OutOfRange(nameof(o.Averaging), o.Averaging, $"Not an averaging: {(int)o.Averaging}.");
            }
            if (o.Planning < PlanningMode.Measure || o.Planning > PlanningMode.EstimateThenMeasure)
            {
                throw OutOfRange(nameof(o.Planning), o.Planning, $"Not a planning mode: {(int)o.Planning}.");
            }
            if (double.IsNaN(o.SampleRate) || double.IsInfinity(o.SampleRate) || o.SampleRate < 0)
            {
                throw OutOfRange(nameof(o.SampleRate), o.SampleRate, $"The sample rate must be finite and at least 0, got {o.SampleRate}.");
            }
            if (double.IsNaN(o.TimeConstant) || double.IsInfinity(o.TimeConstant) || o.TimeConstant < 0)
            {
                throw OutOfRange(nameof(o.TimeConstant), o.TimeConstant, $"The time constant must be finite and at least 0 seconds, got {o.TimeConstant}.");
            }
            if (o.SampleRate == 0 && (o.Scaling == Scaling.Density || o.Averaging == Averaging.Exponential))
            {
                string what = o.Scaling == Scaling.Density ? "The Density scaling" : "Exponential averaging";
                throw OutOfRange(nameof(o.SampleRate), o.SampleRate, $"{what} needs a sample rate above 0, got 0.");
            }
            if (o.TimeConstant == 0 && o.Averaging == Averaging.Exponential)
            {
                throw OutOfRange(nameof(o.TimeConstant), o.TimeConstant, "Exponential averaging needs a time constant above 0 seconds, got 0.");
            }
        }

        private int CheckArrays(Array? input, int offset, int count, double[]? spectra, string? spectraName)
        {
            if (input == null)
            {
                throw new ArgumentNullException(nameof(input));
            }
            if (spectraName != null && spectra == null)
            {
                throw new ArgumentNullException(spectraName);
            }
            if (offset < 0 || offset > input.Length)
            {
                throw new ArgumentOutOfRangeException(nameof(offset), offset, $"The offset must be from 0 to the input's length {input.Length}, got {offset}.");
            }
            if (count < 0 || count > input.Length - offset)
            {
                throw new ArgumentOutOfRangeException(nameof(count), count, $"The count must be from 0 to {input.Length - offset} (the input's {input.Length} elements from offset {offset}), got {count}.");
            }
            return CheckRows(count, spectra?.Length ?? -1, spectraName);
        }

        // The spectra `count` values give; spectraLength -1 when none are written.
        private int CheckRows(int count, int spectraLength, string? spectraName)
        {
            int rows = SpectraFor(count);  // throws ObjectDisposedException first
            if (spectraLength >= 0 && spectraLength < (long)rows * Bins)
            {
                throw new ArgumentException($"The spectra buffer has {spectraLength} elements; {count} values complete {rows} spectra of {Bins} bins, which need {(long)rows * Bins}.", spectraName);
            }
            return rows;
        }

        private void CheckLatest(int length)
        {
            if (mHandle.IsClosed)
            {
                throw new ObjectDisposedException(nameof(SpectrumAnalyser));
            }
            if (length < Bins)
            {
                throw new ArgumentException($"The spectrum has {length} elements; N = {Length} needs N/2 + 1 = {Bins}.", "spectrum");
            }
        }

        private unsafe delegate NativeStatus PushCall<T>(IntPtr analyser, T* input, int count, double* spectra, int spectraLength, int* written)
            where T : unmanaged;

        private unsafe int PushNative<T>(PushCall<T> call, T* input, int count, double* spectra, int spectraLength, int rows)
            where T : unmanaged
        {
            // A fixed empty array or span is a null pointer, which the native side refuses as input.
            T nothing = default;
            int written = 0;
            bool referenced = false;
            NativeStatus status;
            try
            {
                status = call(Acquire(ref referenced), input != null ? input : &nothing, count, spectra, spectraLength, &written);
            }
            finally
            {
                Release(referenced);
            }
            Succeeded(status);
            Blocks += written;
            return written;
        }

        private unsafe long LatestNative(double* spectrum, int length)
        {
            long blocks = 0;
            bool referenced = false;
            NativeStatus status;
            try
            {
                status = NativeMethods.quorvane_analyser_latest(Acquire(ref referenced), spectrum, length, &blocks);
            }
            finally
            {
                Release(referenced);
            }
            Succeeded(status);
            return blocks;
        }

        // Keeps a Dispose on another thread from releasing the analyser during a call.
        private IntPtr Acquire(ref bool referenced)
        {
            NativeHandles.AddRef(mHandle, nameof(SpectrumAnalyser), ref referenced);
            return mHandle.DangerousGetHandle();
        }

        private void Release(bool referenced)
        {
            if (referenced)
            {
                mHandle.DangerousRelease();
            }
        }

        // What the native side reports after the checks here: rows that overlap the input (which
        // only the addresses show), the switching push failing to make its engines, or a release
        // between the check and the call.
        private static void Succeeded(NativeStatus status)
        {
            switch (status)
            {
                case NativeStatus.Ok:
                    return;
                case NativeStatus.InvalidArgument:
                    throw new ArgumentException(Planning.LastErrorMessage(), "spectra");
                case NativeStatus.OutOfMemory:
                    throw new OutOfMemoryException(Planning.LastErrorMessage());
                case NativeStatus.Disposed:
                    throw new ObjectDisposedException(nameof(SpectrumAnalyser));
                default:
                    throw new InvalidOperationException($"The native analyser call failed with status {status}: {Planning.LastErrorMessage()}");
            }
        }

        private sealed class AnalyserHandle : SafeHandleZeroOrMinusOneIsInvalid
        {
            private long mPressure;

            internal AnalyserHandle() : base(ownsHandle: true)
            {
            }

            internal void Attach(IntPtr analyser, long nativeBytes)
            {
                SetHandle(analyser);
                mPressure = nativeBytes;
                GC.AddMemoryPressure(mPressure);
            }

            protected override bool ReleaseHandle()
            {
                NativeMethods.quorvane_analyser_destroy(handle);
                if (mPressure > 0)
                {
                    GC.RemoveMemoryPressure(mPressure);
                }
                return true;
            }
        }
    }
}
