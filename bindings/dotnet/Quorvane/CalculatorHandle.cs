using System;
using Microsoft.Win32.SafeHandles;

namespace Quorvane
{
    /// <summary>
    /// Owns one native quorvane_calculator. The runtime releases it exactly once: on Dispose, or
    /// from the handle's own finalizer when its owner was never disposed, and never while a call
    /// that took a reference (DangerousAddRef) is still running.
    /// </summary>
    internal sealed class CalculatorHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private long mPressure;

        internal CalculatorHandle() : base(ownsHandle: true)
        {
        }

        /// <summary>Takes ownership of a calculator just made by quorvane_calculator_create.</summary>
        internal void Attach(IntPtr calculator, long nativeBytes)
        {
            SetHandle(calculator);
            // Tells the collector what an undisposed calculator keeps, so that it collects them
            // before the native heap grows large.
            mPressure = nativeBytes;
            GC.AddMemoryPressure(mPressure);
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.quorvane_calculator_destroy(handle);
            if (mPressure > 0)
            {
                GC.RemoveMemoryPressure(mPressure);
            }
            return true;
        }
    }
}
