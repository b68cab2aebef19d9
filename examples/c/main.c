/* A C program using an installed Quorvane: the spectrum of a constant block. */
#include <math.h>
#include <quorvane/quorvane.h>
#include <stdio.h>

/* Runs one calculation on eight equal samples and checks the result through the exit code. Each
   sample is 16384 / 32768 = 0.5 of full scale, and the spectrum has 8 / 2 + 1 = 5 bins. */
int main(void) {
    int16_t samples[8] = {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384};
    double spectrum[5];
    quorvane_calculator* calculator = NULL;
    quorvane_status status = quorvane_calculator_create(8, samples, 8, spectrum, 5, &calculator);
    if (status != QUORVANE_OK) {
        fprintf(stderr, "create: %s\n", quorvane_status_message(status));
        return 1;
    }
    status = quorvane_calculator_calculate(calculator);
    /* Destroyed before the status is tested, so both outcomes free it; spectrum is this function's
       own array and stays readable. */
    quorvane_calculator_destroy(calculator);
    if (status != QUORVANE_OK) {
        fprintf(stderr, "calculate: %s\n", quorvane_status_message(status));
        return 1;
    }
    printf("bin 0 reads %.6f (a constant 0.5 reads 0.5 at DC)\n", spectrum[0]);
    return fabs(spectrum[0] - 0.5) < 1e-15 && fabs(spectrum[1]) < 1e-15 ? 0 : 1;
}
