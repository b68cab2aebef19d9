// A C# program using an installed Quorvane.dll: the spectrum of samples alternating +A, -A.
using System;
using Quorvane;

static class Example
{
    static int Main()
    {
        short[] samples = { 8192, -8192, 8192, -8192 };
        double[] spectrum = new double[3];
        using (var calculator = new FFTCalculator(4, samples, spectrum))
        {
            calculator.Calculate();
        }
        Console.WriteLine("Nyquist bin reads {0:F6} (alternating +-0.25 reads 0.25)", spectrum[2]);
        return Math.Abs(spectrum[2] - 0.25) < 1e-15 ? 0 : 1;
    }
}
