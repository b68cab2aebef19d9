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
    }
}
