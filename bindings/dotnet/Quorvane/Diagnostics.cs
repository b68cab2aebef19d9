namespace Quorvane
{
    /// <summary>
    /// Figures about the native side, for leak checks in tests: one count per kind of native
    /// object, each counting the objects made and not yet released in this process, by this
    /// assembly or any other user of libquorvane. An object counts from its construction until its
    /// Dispose, or until the collector has released an undisposed one.
    /// </summary>
    public static class Diagnostics
    {
        /// <summary>The live native calculators (<see cref="FFTCalculator"/>).</summary>
        public static long LiveCalculators => NativeMethods.quorvane_calculator_live_count();

        /// <summary>
        /// The live native real-input engines (<see cref="RealSpectrum"/>). The engines a
        /// <see cref="SpectrumAnalyser"/> owns are part of it and not counted here.
        /// </summary>
        public static long LiveEngines => NativeMethods.quorvane_real_spectrum_live_count();

        /// <summary>The live native analysers (<see cref="SpectrumAnalyser"/>).</summary>
        public static long LiveAnalysers => NativeMethods.quorvane_analyser_live_count();
    }
}
