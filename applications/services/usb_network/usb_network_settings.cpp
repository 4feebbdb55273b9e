// Host name and address of the USB network: defaults, the JSON file's rules, the getters.

#include "usb_network_config_i.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace {

// Settings for the whole process, filled with defaults on the first call of
// usb_network_settings_global.
UsbNetworkSettings g_settings;
bool g_settings_ready = false;

} // namespace

extern "C" {

// Zeroing first leaves the hostname terminated and every field not set below at zero, so the
// gateway is 0.0.0.0.
void usb_network_settings_set_defaults(UsbNetworkSettings* settings) {
    memset(settings, 0, sizeof(*settings));
    strcpy(settings->hostname, "kivobar");
    settings->address.ip = UsbNetworkIp{10, 0, 4, 20};
    settings->address.netmask = UsbNetworkIp{255, 255, 255, 0};
    settings->address.gateway = UsbNetworkIp{0, 0, 0, 0};
}

bool usb_network_parse_ip(const char* text, UsbNetworkIp* ip) {
    unsigned parts[4];
    const char* at = text;
    for(int i = 0; i < 4; i++) {
        if(i > 0) {
            if(*at != '.') return false;
            at++;
        }
        if(*at < '0' || *at > '9') return false;
        unsigned value = 0;
        int digits = 0;
        while(*at >= '0' && *at <= '9') {
            value = value * 10 + unsigned(*at - '0');
            // Stopping at three digits also keeps value at or below 999 before the range check.
            if(++digits > 3) return false;
            at++;
        }
        if(value > 255) return false;
        parts[i] = value;
    }
    if(*at != '\0') return false;
    *ip = UsbNetworkIp{uint8_t(parts[0]), uint8_t(parts[1]), uint8_t(parts[2]), uint8_t(parts[3])};
    return true;
}

bool usb_network_netmask_valid(const UsbNetworkIp* netmask) {
    const uint32_t mask =
        uint32_t(netmask->a) << 24 | uint32_t(netmask->b) << 16 | uint32_t(netmask->c) << 8 | netmask->d;
    const uint32_t host = ~mask;
    // Contiguous ones, then at least two host bits: room for the device and one client besides
    // the subnet's network and broadcast addresses.
    return (host & (host + 1)) == 0 && host >= 3;
}

// Writes only the keys that are present and valid over the values already in settings; a bad key
// is skipped without a message. Returns false only when the text does not parse as a JSON object.
bool usb_network_settings_apply_json(UsbNetworkSettings* settings, const char* text, size_t length) {
    cJSON* root = cJSON_ParseWithLength(text, length);
    if(root == nullptr) return false;
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    const cJSON* hostname = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    if(cJSON_IsString(hostname)) {
        const size_t size = strlen(hostname->valuestring);
        // An empty hostname, or one longer than USB_NETWORK_HOSTNAME_MAX, keeps the previous name;
        // size + 1 also copies the terminator.
        if(size > 0 && size <= USB_NETWORK_HOSTNAME_MAX) memcpy(settings->hostname, hostname->valuestring, size + 1);
    }
    UsbNetworkIp ip;
    const cJSON* address = cJSON_GetObjectItemCaseSensitive(root, "ip");
    if(cJSON_IsString(address) && usb_network_parse_ip(address->valuestring, &ip)) settings->address.ip = ip;
    const cJSON* netmask = cJSON_GetObjectItemCaseSensitive(root, "netmask");
    // The netmask must parse and pass usb_network_netmask_valid; ip is reused here as scratch.
    if(cJSON_IsString(netmask) && usb_network_parse_ip(netmask->valuestring, &ip) && usb_network_netmask_valid(&ip))
        settings->address.netmask = ip;
    cJSON_Delete(root);
    return true;
}

// The first call fills in the defaults; later calls return the same object, including any values
// loaded into it since.
UsbNetworkSettings* usb_network_settings_global(void) {
    if(!g_settings_ready) {
        usb_network_settings_set_defaults(&g_settings);
        g_settings_ready = true;
    }
    return &g_settings;
}

const char* usb_network_settings_get_hostname(void) {
    return usb_network_settings_global()->hostname;
}

void usb_network_settings_get_address(UsbNetworkAddress* address) {
    *address = usb_network_settings_global()->address;
}

} // extern "C"
