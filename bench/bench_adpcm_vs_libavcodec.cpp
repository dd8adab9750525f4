// MS ADPCM decoding, ours against libavcodec's, decode only on both sides:
// the same blocks from memory, one block per call (MsAdpcm_DecodeBlock; one
// packet per avcodec_send_packet / avcodec_receive_frame), no file reading or
// writing on either side. Passes alternate (ours first, then theirs first) and
// each is timed in thread CPU; the medians are reported, and the ratio as
// our CPU over libavcodec's, so below 1 means ours decodes faster. Both must
// decode the same samples, or the ratio is not worth printing.
// Usage: bench_adpcm_vs_libavcodec [PASSES]      (input: adpcm_bench_data.h)
//        bench_adpcm_vs_libavcodec --once ours|libavcodec   (one pass, for callgrind)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "adpcm_bench_data.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Input {
    ADPCMWAVEFORMAT fmt;
    std::vector<uint8_t> data;
    AVBufferRef* padded;  // the same bytes with libavcodec's input padding
};

// One pass of ours; appends the samples when out is given. Returns frames.
size_t DecodeOurs(const Input& in, std::vector<int16_t>* out) {
    const int align = in.fmt.wfx.nBlockAlign, channels = in.fmt.wfx.nChannels;
    std::vector<int16_t> block((size_t)MsAdpcm_SamplesPerBlock(align, channels) * channels);
    size_t frames = 0;
    for (size_t at = 0; at < in.data.size(); at += align) {
        int bytes = (int)std::min<size_t>(align, in.data.size() - at);
        int n = MsAdpcm_DecodeBlock(in.data.data() + at, bytes, channels, block.data());
        if (out) out->insert(out->end(), block.begin(), block.begin() + (size_t)n * channels);
        frames += n;
    }
    return frames;
}

// One pass of libavcodec's decoder, opened afresh; -1 when it cannot be used.
long DecodeTheirs(const Input& in, std::vector<int16_t>* out) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_MS);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return -1;
    ctx->sample_rate = (int)in.fmt.wfx.nSamplesPerSec;
    av_channel_layout_default(&ctx->ch_layout, in.fmt.wfx.nChannels);
    ctx->block_align = in.fmt.wfx.nBlockAlign;
    ctx->bits_per_coded_sample = 4;
    ctx->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long frames = -1;
    if (packet && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
        (ctx->sample_fmt == AV_SAMPLE_FMT_S16 || ctx->sample_fmt == AV_SAMPLE_FMT_S16P)) {
        frames = 0;
        const int align = in.fmt.wfx.nBlockAlign;
        for (size_t at = 0; at < in.data.size() && frames >= 0; at += align) {
            // A reference to the padded input: the packet is not copied.
            packet->buf = av_buffer_ref(in.padded);
            packet->data = in.padded->data + at;
            packet->size = (int)std::min<size_t>(align, in.data.size() - at);
            if (!packet->buf || avcodec_send_packet(ctx, packet) < 0) frames = -1;
            av_packet_unref(packet);
            while (frames >= 0 && avcodec_receive_frame(ctx, frame) == 0) {
                frames += frame->nb_samples;
                if (!out) continue;
                const int channels = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; i++)
                    for (int c = 0; c < channels; c++)
                        out->push_back(ctx->sample_fmt == AV_SAMPLE_FMT_S16
                                           ? ((const int16_t*)frame->data[0])[i * channels + c]
                                           : ((const int16_t*)frame->data[c])[i]);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return frames;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Input in;
    in.data = AdpcmBench_LoadData(&in.fmt);
    in.padded = av_buffer_allocz(in.data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (in.data.empty() || !in.padded) {
        fprintf(stderr, "no MS ADPCM data to decode\n");
        return 1;
    }
    std::memcpy(in.padded->data, in.data.data(), in.data.size());

    if (argc == 3 && !std::strcmp(argv[1], "--once")) {
        bool ours = !std::strcmp(argv[2], "ours");
        if (!ours && std::strcmp(argv[2], "libavcodec")) return 2;
        long frames = ours ? (long)DecodeOurs(in, nullptr) : DecodeTheirs(in, nullptr);
        printf("%s: %ld frames\n", argv[2], frames);
        av_buffer_unref(&in.padded);
        return frames > 0 ? 0 : 1;
    }
    int passes = argc > 1 ? atoi(argv[1]) : 9;
    if (passes < 1) passes = 1;

    std::vector<int16_t> ours, theirs;
    DecodeOurs(in, &ours);
    if (DecodeTheirs(in, &theirs) < 0) {
        fprintf(stderr, "libavcodec cannot decode this MS ADPCM\n");
        av_buffer_unref(&in.padded);
        return 1;
    }
    size_t differ = ours.size() == theirs.size() ? 0 : std::max(ours.size(), theirs.size());
    for (size_t i = 0; !differ && i < ours.size(); i++) differ += ours[i] != theirs[i];
    const double seconds = (double)ours.size() / in.fmt.wfx.nChannels / in.fmt.wfx.nSamplesPerSec;
    printf("data: %.1f s of audio, %u Hz, %u channels, %zu bytes in %u-byte blocks\n", seconds,
           (unsigned)in.fmt.wfx.nSamplesPerSec, (unsigned)in.fmt.wfx.nChannels, in.data.size(),
           (unsigned)in.fmt.wfx.nBlockAlign);
    if (differ) {
        printf("the decoders disagree: %zu of %zu samples differ (libavcodec gave %zu); no ratio\n", differ,
               ours.size(), theirs.size());
        av_buffer_unref(&in.padded);
        return 1;
    }
    printf("decoded alike: %zu samples, bit for bit\n", ours.size());

    std::vector<double> cpuOurs, cpuTheirs;
    for (int p = 0; p < passes; p++) {
        for (int side = 0; side < 2; side++) {
            bool oursNow = (side == 0) == (p % 2 == 0);
            double start = ThreadCpuSeconds();
            if (oursNow)
                DecodeOurs(in, nullptr);
            else
                DecodeTheirs(in, nullptr);
            (oursNow ? cpuOurs : cpuTheirs).push_back(ThreadCpuSeconds() - start);
        }
    }
    double a = Median(cpuOurs), b = Median(cpuTheirs);
    printf("passes: %d each, alternating; thread CPU, median\n", passes);
    printf("ours       (MsAdpcm_DecodeBlock):        %8.2f ms per pass, %7.1f us per second of audio\n", 1e3 * a,
           1e6 * a / seconds);
    printf("libavcodec (send_packet/receive_frame):  %8.2f ms per pass, %7.1f us per second of audio\n", 1e3 * b,
           1e6 * b / seconds);
    printf("ratio ours / libavcodec CPU: %.2f (below 1: ours decodes faster)\n", a / b);
    av_buffer_unref(&in.padded);
    return 0;
}
