// The entry points of libquorvane's C interface (quorvane/quorvane.h) used by this assembly.
// Every signature is blittable (pointers, integers, enums), so calls need no marshalling stub.
using System;
using System.Runtime.InteropServices;

#if NET7_0_OR_GREATER
[assembly: System.Runtime.CompilerServices.DisableRuntimeMarshalling]
#endif

namespace Quorvane
{
    /// <summary>quorvane_status.</summary>
    internal enum NativeStatus
    {
        Ok = 0,
        IndexOutOfRange,
        NullReference,
        Disposed,
        InvalidLength,
        OutOfMemory,
        IO,
        InvalidArgument,
    }

    internal static unsafe class NativeMethods
    {
        /// <summary>Resolves to libquorvane.so next to the application or from the package's runtimes folder.</summary>
        internal const string Library = "quorvane";

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_calculator_create(int n, short* samples, int samplesLength,
                                                                       double* spectrum, int spectrumLength,
                                                                       IntPtr* calculator);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_calculator_calculate_arrays(IntPtr calculator, short* samples,
                                                                                int samplesLength, double* spectrum,
                                                                                int spectrumLength);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern void quorvane_calculator_destroy(IntPtr calculator);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern long quorvane_calculator_live_count();

        [DllImport(Library, ExactSpelling = true)]
        internal static extern long quorvane_real_spectrum_live_count();

        [DllImport(Library, ExactSpelling = true)]
        internal static extern long quorvane_analyser_live_count();

        // Planning: paths are NUL-terminated UTF-8; the message is thread-local, never NULL.
        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_wisdom_import(byte* path);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_wisdom_export(byte* path);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_set_planning_time_limit(double seconds);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_plan_cache_default_path(byte* buffer, UIntPtr capacity, UIntPtr* length);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_plan_cache_load(byte* path, int* loaded);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_plan_cache_merge(byte* path);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_plan_cache_measure_detached(byte* path, int n, int* started);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern byte* quorvane_last_error_message();

        // The real-input spectrum engine; the window is quorvane_window, an int.
        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_real_spectrum_create(int n, int window, IntPtr* engine);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_real_spectrum_compute_int16(IntPtr engine, short* input, int inputLength,
                                                                                double* spectrum, int spectrumLength);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_real_spectrum_compute_float(IntPtr engine, float* input, int inputLength,
                                                                                double* spectrum, int spectrumLength);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_real_spectrum_compute_double(IntPtr engine, double* input, int inputLength,
                                                                                 double* spectrum, int spectrumLength);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern void quorvane_real_spectrum_destroy(IntPtr engine);

        // Planning modes of the real-input engine: the mode is quorvane_planning_mode, an int;
        // is_measured returns a C int (0 or 1).
        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_real_spectrum_create_with_mode(int n, int window, int mode, IntPtr* engine);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern int quorvane_real_spectrum_is_measured(IntPtr engine);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_real_spectrum_wait_until_measured(IntPtr engine, long timeoutMs, int* measured);

        // The streaming analyser (quorvane_analyser_*): its options struct, laid out as in C, and
        // its entry points; the enums are ints.
        [StructLayout(LayoutKind.Sequential)]
        internal struct AnalyserOptionsNative
        {
            public int N;
            public int Hop;
            public int Window;
            public int Channels;
            public int Mix;
            public int Channel;
            public int Scaling;
            public double SampleRate;
            public int Averaging;
            public double TimeConstant;
            public int Threads;
            public IntPtr Callback;
            public IntPtr CallbackContext;
            public int Planning;
        }

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_create(AnalyserOptionsNative* options, IntPtr* analyser);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_spectra_for(IntPtr analyser, int count, int* spectra);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_push_int16(IntPtr analyser, short* input, int count,
                                                                        double* spectra, int spectraLength, int* written);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_push_float(IntPtr analyser, float* input, int count,
                                                                        double* spectra, int spectraLength, int* written);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_push_double(IntPtr analyser, double* input, int count,
                                                                         double* spectra, int spectraLength, int* written);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_latest(IntPtr analyser, double* spectrum, int length,
                                                                    long* blocks);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern NativeStatus quorvane_analyser_reset(IntPtr analyser);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern void quorvane_analyser_destroy(IntPtr analyser);
    }
}
