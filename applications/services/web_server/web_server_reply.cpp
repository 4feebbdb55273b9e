// The reply shapes every API route uses, and small request helpers.

#include "web_server_i.h"

void api_reply_ok(HttpdConn* c) {
    httpd_reply(c, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\"}\n");
}

void api_reply_error(HttpdConn* c, int status, const char* text) {
    httpd_reply(c, status, HTTP_JSON_HEADERS, "{\"error\":\"%s\"}\n", text);
}

void api_reply_data(HttpdConn* c, const char* fields) {
    httpd_reply(c, 200, HTTP_JSON_HEADERS, "{%s}\n", fields);
}

// Taking the connection over stops HTTP parsing. The rest of the body then reaches the event
// handler as raw reads, which it drops because the connection has no hooks. Draining closes the
// connection once the queued reply is sent.
void api_refuse_connection(HttpdConn* c, HttpdMessage* hm) {
    httpd_take_over(c, hm);
    c->is_draining = true;
}

// Any negative result from httpd_get_var counts as missing or too long for dst.
bool api_query(HttpdMessage* hm, const char* name, char* dst, size_t dst_len) {
    return httpd_get_var(&hm->query, name, dst, dst_len) >= 0;
}

bool api_method_is(HttpdMessage* hm, const char* method) {
    return httpd_str_eq(hm->method, method);
}
