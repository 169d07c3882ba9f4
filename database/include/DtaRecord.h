// The PC program's DTA test-file record (3,072 bytes), one transient test per file.
#pragma once

#include <cstdint>

#include "PCRecordFields.h"

#pragma pack(push, 1)

struct tAttenuator {
    int16_t attenA;
    int16_t attenB;
    int16_t refattenA;
    int16_t refattenB;
    int16_t SL1_attendiff;
    int16_t SL2_attendiff;
    int16_t pre_go_attenA1;
    int16_t pre_go_attenB1;
    int16_t pre_go_attenA2;
    int16_t pre_go_attenB2;
    uint8_t visible;
    uint8_t pre_go_allow1;
    uint8_t pre_go_allow2;
    uint8_t dual_20dB;
    int16_t pre_go_delay1;
    int16_t pre_go_delay2;
    uint8_t prestim_swap;
    uint8_t teststim_swap;
    uint8_t prestim_polar;
    uint8_t teststim_polar;
    int16_t pre_go_rest;
    int16_t a3;
};

struct tDTArecord {
    tShortString<20> patient_name;
    tShortString<5> ear_string;
    tShortString<6> datetest;
    int16_t resp1_save[512];
    int16_t resp2_save[512];
    int16_t stim_save[128];
    int16_t fft_save[128];
    int16_t noise_save[128];
    int16_t lo_save;
    int16_t hi_save;
    int16_t thresh_save;
    uint8_t ee_save[6];
    int16_t co_save;
    uint8_t contam_save[6];
    uint8_t se_save[6];
    int16_t stab_save;
    uint8_t ne_save[6];
    int16_t lohi_save;
    uint8_t mux_save;
    int16_t attenA_save;
    uint8_t version;
    int16_t min_save;
    int16_t sec_save;
    tShortString<5> stim_id_save;
    uint8_t new_dta;
    uint8_t resp_to_quicklcut_save;
    int16_t wstart_save;
    int16_t wend_save;
    int16_t window_sharpness_save;
    tAttenuator ats_save;
    int16_t already_windowed;
    uint8_t stim_id2_save[6];
    uint8_t erodeable_byte[3];
    uint8_t embedded_stim_save_key;
    uint8_t compressed_waveform_key;
    uint8_t new_free_byte;
    uint8_t why_auto_stopped_key;
    uint8_t why_auto_stopped_save;
    int16_t taketype_num_save;
    int16_t showtype_save;
    uint8_t history_save[38];
    uint8_t fft_1kpower_save[24];
    uint8_t extra_history_save9;
    uint8_t extra_history_save10;
    int16_t disp_scale_save;
    int16_t clockus_save;
    int16_t mode_2k_save;
    int16_t data_len_save;
    int16_t se_shift_save;
    uint8_t version_mod_compilation_save;
    uint8_t free_byte;
    int16_t two_save;
    char station_id_save;
    tShortString<8> licensee_save;
    tShortString<6> probe_id_save;
    char casenote_extension1;
    char casenote_extension2;
    tShortString<8> casenote_save;
    uint8_t probsoft;
    uint8_t version_mod_number;
};

#pragma pack(pop)

static_assert(sizeof(tAttenuator) == 36);
static_assert(sizeof(tDTArecord) == 3072);
