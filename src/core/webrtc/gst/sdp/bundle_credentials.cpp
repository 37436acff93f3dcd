// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/sdp/bundle_credentials.h"

#include <QByteArray>
#include <QList>

namespace gstx {

namespace {

// The mids of each "a=group:BUNDLE <mid> ..." line, in order; the first is the tagged one.
QList<QList<QByteArray>> bundleGroups(const GstSDPMessage *sdp)
{
    QList<QList<QByteArray>> groups;
    for (guint i = 0; i < gst_sdp_message_attributes_len(sdp); ++i) {
        const GstSDPAttribute *attr = gst_sdp_message_get_attribute(sdp, i);
        if (!attr->key || !attr->value || !g_str_equal(attr->key, "group"))
            continue;
        QList<QByteArray> words = QByteArray(attr->value).simplified().split(' ');
        if (words.size() < 2 || words.takeFirst() != "BUNDLE")
            continue;
        groups.append(words);
    }
    return groups;
}

GstSDPMedia *mediaWithMid(GstSDPMessage *sdp, const QByteArray &mid)
{
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        // The message is ours to change; the getter only hands out const pointers.
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(sdp, i));
        const gchar *value = gst_sdp_media_get_attribute_val(media, "mid");
        if (value && mid == value)
            return media;
    }
    return nullptr;
}

// Sets every `key` attribute of `media` to `value`; returns whether one differed.
bool replaceAll(GstSDPMedia *media, const char *key, const QByteArray &value)
{
    bool changed = false;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute *attr = gst_sdp_media_get_attribute(media, i);
        if (!attr->key || !g_str_equal(attr->key, key) || (attr->value && value == attr->value))
            continue;
        GstSDPAttribute replacement;
        gst_sdp_attribute_set(&replacement, key, value.constData());
        gst_sdp_media_replace_attribute(media, i, &replacement); // takes the attribute over
        changed = true;
    }
    return changed;
}

} // namespace

bool unifyBundleCredentials(GstSDPMessage *sdp)
{
    bool changed = false;
    for (const QList<QByteArray> &mids : bundleGroups(sdp)) {
        GstSDPMedia *tagged = mediaWithMid(sdp, mids.first());
        if (!tagged)
            continue; // a group naming a line that is not there: webrtcbin says so itself
        const gchar *ufrag = gst_sdp_media_get_attribute_val(tagged, "ice-ufrag");
        const gchar *pwd = gst_sdp_media_get_attribute_val(tagged, "ice-pwd");
        if (!ufrag || !pwd)
            continue; // credentials at session level only: nothing differs
        const QByteArray taggedUfrag(ufrag);
        const QByteArray taggedPwd(pwd);
        for (const QByteArray &mid : mids.mid(1)) {
            GstSDPMedia *media = mediaWithMid(sdp, mid);
            if (!media || media == tagged)
                continue;
            changed = replaceAll(media, "ice-ufrag", taggedUfrag) || changed;
            changed = replaceAll(media, "ice-pwd", taggedPwd) || changed;
        }
    }
    return changed;
}

} // namespace gstx
