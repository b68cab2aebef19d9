#!/usr/bin/env bash
# Remakes the pictures in docs/ with quorvane-spectrum itself: the built-in signal's spectrum, and
# the spectrograms (linear and log frequency) and averaged spectrum of a sentence spoken by espeak-ng.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/packages.sh"
quorvane_require_packages "${QUORVANE_DOCS_PACKAGES[@]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tool=(bash "$repo/scripts/demo.sh")
cd "$work"
espeak-ng -w speech.wav "Quorvane turns blocks of audio samples into spectra."
# Without FILE the tool refuses a pipe on standard input; /dev/null keeps the built-in signal.
"${tool[@]}" --plot "$repo/docs/builtin-spectrum.png" </dev/null >/dev/null
"${tool[@]}" speech.wav --n 512 --hop 64 --floor -100 --spectrogram "$repo/docs/speech-spectrogram.png" >/dev/null
"${tool[@]}" speech.wav --n 2048 --hop 128 --log-freq --fmin 50 --floor -100 --ceiling -20 \
    --spectrogram "$repo/docs/speech-spectrogram-log.png" >/dev/null
"${tool[@]}" speech.wav --n 2048 --average --plot "$repo/docs/speech-average.png" >/dev/null
