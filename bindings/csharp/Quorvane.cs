// Quorvane.FFTCalculator for managed callers: the normalised magnitude spectrum of blocks of
// 16-bit samples, computed by libquorvane through its C interface.
//
// The calculator pins the caller's two arrays for its whole life, so the native code reads and
// writes them in place; Dispose() unpins them and gives the FFT resources back. There is no
// finalizer: a calculator that is never disposed keeps its resources and its pins until the
// process ends.
using System;
using System.Runtime.InteropServices;

namespace Quorvane
{
    public class FFTCalculator : IDisposable
    {
        private int mNumSamples;
        private short[] mBufin;
        private double[] mBufout;
        private GCHandle mPinIn;
        private GCHandle mPinOut;
        private IntPtr mNative;

        // Plans a forward transform of length NumeroDeMuestras (FFTW_MEASURE). Neither array is read
        // or checked here: a null or short array fails in Calculate().
        public FFTCalculator(int NumeroDeMuestras, short[] BufferEntrada, double[] BufferSalida)
        {
            mNumSamples = NumeroDeMuestras;
            mBufin = BufferEntrada;
            mBufout = BufferSalida;
            IntPtr samples = Pin(mBufin, out mPinIn);
            IntPtr spectrum = Pin(mBufout, out mPinOut);
            Status status = Native.quorvane_calculator_create(mNumSamples, samples, Length(mBufin),
                                                              spectrum, Length(mBufout), out mNative);
            if (status != Status.Ok)
            {
                Unpin();
                throw ToException(status);
            }
        }

        // Writes |X[k]| / N for k = 0 .. N/2 of the current samples (scaled by 2^-15) into the
        // spectrum array. Throws NullReferenceException for a null array and IndexOutOfRangeException
        // for a short one, at the same points as element access would; ObjectDisposedException after
        // Dispose().
        public void Calculate()
        {
            if (mNative == IntPtr.Zero)
            {
                throw new ObjectDisposedException("FFTCalculator");
            }
            Status status = Native.quorvane_calculator_calculate(mNative);
            if (status != Status.Ok)
            {
                throw ToException(status);
            }
        }

        // true: gives the FFT resources back and unpins the arrays; later calls do nothing.
        // false: releases nothing.
        protected virtual void Dispose(bool disposing)
        {
            if (disposing && mNative != IntPtr.Zero)
            {
                Native.quorvane_calculator_destroy(mNative);
                mNative = IntPtr.Zero;
                Unpin();
            }
        }

        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        // An empty array is still an array, not a null one: its address must not be zero.
        private static readonly short[] EmptyShorts = new short[1];
        private static readonly double[] EmptyDoubles = new double[1];

        private static IntPtr Pin(Array array, out GCHandle pin)
        {
            pin = default(GCHandle);
            if (array == null)
            {
                return IntPtr.Zero;
            }
            Array target = array;
            if (array.Length == 0)
            {
                target = array is short[] ? (Array)EmptyShorts : EmptyDoubles;
            }
            pin = GCHandle.Alloc(target, GCHandleType.Pinned);
            return pin.AddrOfPinnedObject();
        }

        private static int Length(Array array)
        {
            return array == null ? 0 : array.Length;
        }

        private void Unpin()
        {
            if (mPinIn.IsAllocated) mPinIn.Free();
            if (mPinOut.IsAllocated) mPinOut.Free();
        }

        private Exception ToException(Status status)
        {
            string message = Marshal.PtrToStringAnsi(Native.quorvane_status_message(status));
            switch (status)
            {
                case Status.IndexOutOfRange: return new IndexOutOfRangeException(message);
                case Status.NullReference: return new NullReferenceException(message);
                case Status.Disposed: return new ObjectDisposedException("FFTCalculator", message);
                case Status.InvalidLength:
                    return new ArgumentOutOfRangeException("NumeroDeMuestras", mNumSamples, message);
                case Status.OutOfMemory: return new OutOfMemoryException(message);
                default: return new InvalidOperationException(message);
            }
        }

        private enum Status
        {
            Ok = 0,
            IndexOutOfRange,
            NullReference,
            Disposed,
            InvalidLength,
            OutOfMemory
        }

        private static class Native
        {
            private const string Library = "quorvane";

            [DllImport(Library)]
            public static extern Status quorvane_calculator_create(int n, IntPtr samples, int samplesLength,
                                                                   IntPtr spectrum, int spectrumLength,
                                                                   out IntPtr calculator);

            [DllImport(Library)]
            public static extern Status quorvane_calculator_calculate(IntPtr calculator);

            [DllImport(Library)]
            public static extern void quorvane_calculator_destroy(IntPtr calculator);

            [DllImport(Library)]
            public static extern IntPtr quorvane_status_message(Status status);
        }
    }
}
