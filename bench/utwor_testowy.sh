# Sourced by the memory benchmarks: the generated track of the analysis
# benchmarks (the same as bench/utwor_testowy.h) and a 2-hour mix looped from it.

# utwor SECONDS OUT.flac: the generated sound, of any length
utwor() {
  WYR='0.6*sin(2*PI*(50*t+3*exp(-mod(t,0.46875)*30)))*exp(-mod(t,0.46875)*9)+0.15*sin(2*PI*110*t)+0.08*sin(2*PI*261.63*t)+0.08*sin(2*PI*329.63*t)+0.08*sin(2*PI*440*t)'
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs='$WYR|$WYR':s=44100:d=$1" \
    -f lavfi -i "anoisesrc=d=$1:a=0.03:r=44100" -filter_complex "[0][1]amix=inputs=2:normalize=0" \
    -c:a flac -sample_fmt s16 "$2"
}

# utwor_6min OUT.flac
utwor_6min() { utwor 360 "$1"; }

# mix_2h IN.flac OUT.flac
mix_2h() {
  ffmpeg -nostdin -v error -y -stream_loop 19 -i "$1" -c:a flac "$2"
}
