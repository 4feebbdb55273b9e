// "assets/upload": files streamed into the asset folder of a client's app id, and the folder's
// removal.

#include "api_i.h"

#include <canvas_app.h>
#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#define TAG "HttpApi"

namespace {

// Per-upload state owned by the connection hooks: the body bytes still expected, and the open
// file. file is null once the upload has finished or failed.
struct UploadCtx {
    uint64_t len_remain;
    File* file;
};

// The storage record is opened on first use and stays open for the rest of the process.
Storage* storage() {
    static Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    return storage;
}

// Setting file to null makes later upload_data calls discard their input, and stops upload_close
// from closing the file a second time.
void upload_finish(HttpdConn* c, UploadCtx* upload) {
    storage_file_close(upload->file);
    storage_file_free(upload->file);
    upload->file = nullptr;
    c->is_draining = true;
}

// Body-data hook. Writes at most len_remain bytes of the buffered input, then consumes the whole
// buffer, so any bytes past the content length are dropped.
void upload_data(HttpdConn* c, HttpdBuf* buf, void* context) {
    auto* upload = static_cast<UploadCtx*>(context);
    if(!upload->file) {
        httpd_buf_del(buf, 0, buf->len); // after the reply: whatever else comes is dropped
        return;
    }
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buf->len, upload->len_remain));
    if(chunk) {
        const size_t written = storage_file_write(upload->file, buf->buf, chunk);
        // A short write answers 500 and ends the upload at once.
        if(written < chunk) {
            QUON_LOG_E(TAG, "Failed to write file chunk");
            api_reply_error(c, 500, "Failed to write file chunk");
            upload_finish(c, upload);
            httpd_buf_del(buf, 0, buf->len);
            return;
        }
        upload->len_remain -= chunk;
        QUON_LOG_T(TAG, "Wrote %zu bytes to file, remaining %zu bytes", chunk, static_cast<size_t>(upload->len_remain));
    }
    httpd_buf_del(buf, 0, buf->len);
    // With a content length of 0, this reply happens on the first call, which comes from the
    // headers handler.
    if(upload->len_remain == 0) {
        api_reply_ok(c);
        QUON_LOG_I(TAG, "Closing file after upload data");
        upload_finish(c, upload);
    }
}

// Connection-close hook. A file still open here means the connection ended before the body was
// complete; it is closed before the context is freed.
void upload_close(HttpdConn* c, void* context) {
    auto* upload = static_cast<UploadCtx*>(context);
    if(upload->file) {
        storage_file_close(upload->file);
        storage_file_free(upload->file);
    }
    delete upload;
    connection_hooks_clear(c);
}

const ConnectionHooks upload_hooks = {nullptr, nullptr, upload_data, upload_close, nullptr};

} // namespace

void* api_assets_ctx_alloc(void) {
    storage_simply_mkdir(storage(), CANVAS_ASSETS_FOLDER);
    return nullptr;
}

// The hooks are installed before the path check. The body of a refused upload is then still taken
// and discarded by upload_data, and upload_close frees the context. On success the reply comes
// from upload_data once content_length bytes are written; otherwise the error is sent at once.
bool api_assets_upload_headers(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    // Any path left over after this route belongs to another handler.
    if(!quon_string_empty(path_remain)) return false;
    char app_id[32];
    char file[32];
    if(!api_query(hm, "app_id", app_id, sizeof(app_id)) || !api_query(hm, "file", file, sizeof(file)) || !*app_id ||
       !*file) {
        api_reply_error(c, 400, "Bad Request");
        api_refuse_connection(c, hm);
        return true;
    }
    char path[96];
    std::snprintf(path, sizeof(path), "%s/%s/%s", CANVAS_ASSETS_FOLDER, app_id, file);
    QUON_LOG_I(TAG, "Upload len = %u path = %s", static_cast<unsigned>(hm->content_length), path);

    auto* upload = new UploadCtx{hm->content_length, nullptr};
    connection_hooks_set(c, &upload_hooks, upload);
    httpd_take_over(c, hm);
    // A file name with a slash would reach a second folder level, which the route does not make.
    const bool sane = httpd_path_is_sane(httpd_str(path)) &&
                      std::string_view(file).find('/') == std::string_view::npos &&
                      std::string_view(app_id).find('/') == std::string_view::npos;
    if(sane) {
        // Removing the old file and then opening with FSOM_CREATE_ALWAYS replaces an existing
        // asset of the same name.
        storage_simply_remove(storage(), path);
        char folder[64];
        std::snprintf(folder, sizeof(folder), "%s/%s", CANVAS_ASSETS_FOLDER, app_id);
        // Only the per-app folder is made here; the top asset folder is made in
        // api_assets_ctx_alloc.
        storage_simply_mkdir(storage(), folder);
        upload->file = storage_file_alloc(storage());
        if(!storage_file_open(upload->file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            storage_file_free(upload->file);
            upload->file = nullptr;
        }
    }
    if(!upload->file) {
        api_reply_error(c, 500, "Failed to open file for writing");
        c->is_draining = true;
        return true;
    }
    // Bytes that arrived with the headers are written now; later bytes come through the hook.
    upload_data(c, &c->recv, upload);
    return true;
}

// Removes the app id's whole asset folder. A missing app_id, a failed check or a failed removal
// all answer 400.
bool api_assets_delete(QuonString* path_remain, HttpdConn* c, HttpdMessage* hm, void*) {
    if(!quon_string_empty(path_remain)) return false;
    char app_id[32];
    bool ok = api_query(hm, "app_id", app_id, sizeof(app_id)) && *app_id;
    if(ok) {
        char folder[64];
        std::snprintf(folder, sizeof(folder), "%s/%s", CANVAS_ASSETS_FOLDER, app_id);
        ok = httpd_path_is_sane(httpd_str(folder)) && std::string_view(app_id).find('/') == std::string_view::npos &&
             storage_simply_remove_recursive(storage(), folder);
    }
    if(ok) {
        api_reply_ok(c);
    } else {
        api_reply_error(c, 400, "Bad Request");
    }
    return true;
}
