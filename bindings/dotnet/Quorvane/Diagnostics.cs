namespace Quorvane
{
    /// <summary>Figures about the native side, for leak checks in tests.</summary>
    public static class Diagnostics
    {
        /// <summary>
        /// The number of native calculators made and not yet released in this process, by this
        /// assembly or any other user of libquorvane. A calculator counts from its construction
        /// until its <see cref="FFTCalculator.Dispose()"/>, or until the collector has released an
        /// undisposed one.
        /// </summary>
        public static long LiveCalculators => NativeMethods.quorvane_calculator_live_count();
    }
}
