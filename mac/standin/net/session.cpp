// The URL loading classes: NSURLRequest and NSMutableURLRequest,
// NSHTTPURLResponse, the shared NSURLSession and sessions with a delegate,
// their data and upload tasks (one thread each) and WebSocket tasks, and
// WebSocket messages.
#include "mac/standin/net/net.hpp"

#include "mac/standin/foundation/foundation.hpp"

#include <strings.h>

#include <charconv>
#include <mutex>


namespace standin::net {
namespace {

SEL s(std::string_view name) { return sel(name); }

// Copies the bytes out, so the result does not depend on the NSData living on. A zero length or a
// null pointer gives an empty vector before any pointer arithmetic is done.
std::vector<uint8_t> bytes_of_data(id data) {
    const auto n = objc::send<NSUInteger>(data, s("length"));
    const auto* p = static_cast<const uint8_t*>(objc::send<const void*>(data, s("bytes")));
    return n == 0 || p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
}

// The caller owns the result of alloc and init, which is why the callers here wrap it in
// autorelease.
id new_data(std::span<const uint8_t> bytes) {
    return objc::send<id>(objc::send<id>(objc_getClass("NSData"), s("alloc")), s("initWithBytes:length:"),
                          static_cast<const void*>(bytes.data()), static_cast<NSUInteger>(bytes.size()));
}

// ---- requests ------------------------------------------------------------------

struct RequestObject : Object {
    // Held for the URL getter only; the network code works from the text in request.url, which
    // request_with_url fills from the same object.
    id url = nullptr;
    HttpRequest request;
    ~RequestObject() { release(url); }
};

RequestObject& request_of(id self) { return storage<RequestObject>(self); }

// Allocates from self, the class that was messaged, so NSMutableURLRequest gets its own kind of
// object from this inherited class method.
id request_with_url(Class self, SEL, id url) {
    id object = alloc(self);
    request_of(object).url = retain(url);
    request_of(object).request.url = text_of(objc::send<id>(url, s("absoluteString")));
    return autorelease(object);
}

id request_url(id self, SEL) { return request_of(self).url; }
id request_method(id self, SEL) { return autorelease(new_string(request_of(self).request.method)); }

void request_set_method(id self, SEL, id method) { request_of(self).request.method = text_of(method); }

void request_set_header(id self, SEL, id value, id field) {
    auto& headers = request_of(self).request.headers;
    const std::string name = text_of(field);
    // Header names compare without case, so setting "accept" after "Accept" leaves one entry,
    // spelled the new way. The removal happens for a null value too, which makes null the way to
    // delete a header.
    std::erase_if(headers, [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
    if (value != nullptr) headers.emplace_back(name, text_of(value));
}

id request_header(id self, SEL, id field) {
    const std::string name = text_of(field);
    for (const auto& [k, v] : request_of(self).request.headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return autorelease(new_string(v));
    return nullptr;
}

// Null clears the body, while empty data leaves a body of zero bytes. The optional keeps the two
// apart, and request_body then answers null for the first and an empty NSData for the second.
void request_set_body(id self, SEL, id data) {
    auto& body = request_of(self).request.body;
    if (data == nullptr) {
        body.reset();
    } else {
        body = bytes_of_data(data);
    }
}

id request_body(id self, SEL) {
    const auto& body = request_of(self).request.body;
    return body ? autorelease(new_data(*body)) : nullptr;
}

// ---- responses -----------------------------------------------------------------

struct ResponseObject : Object {
    id url = nullptr;
    NSInteger status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    ~ResponseObject() { release(url); }
};

ResponseObject& response_of(id self) { return storage<ResponseObject>(self); }

NSInteger response_status(id self, SEL) { return response_of(self).status; }
// The announced length of the body; -1 when none was announced.
int64_t response_expected_length(id self, SEL) {
    // This needs a full pass of its own ahead of the length search: a Transfer-Encoding header
    // overrides Content-Length wherever it stands in the list.
    for (const auto& [k, v] : response_of(self).headers) {
        if (strcasecmp(k.c_str(), "Transfer-Encoding") == 0) return -1;
    }
    for (const auto& [k, v] : response_of(self).headers) {
        if (strcasecmp(k.c_str(), "Content-Length") != 0) continue;
        int64_t n = -1;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole value must be one non-negative number that fits: "120" gives 120, but "120 "
        // and "12a" stop short of the end and give -1, as do "-5" and an overflow. The first
        // Content-Length decides, since the loop returns here.
        return ec == std::errc() && end == v.data() + v.size() && n >= 0 ? n : -1;
    }
    return -1;
}
id response_url(id self, SEL) { return response_of(self).url; }
id response_header(id self, SEL, id field) {
    const std::string name = text_of(field);
    for (const auto& [k, v] : response_of(self).headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return autorelease(new_string(v));
    return nullptr;
}

// The caller owns the result. Its URL comes from the answer and so is the one after redirects,
// which may differ from the URL the request was made with.
id new_response(const HttpAnswer& answer) {
    id object = alloc(objc_getClass("NSHTTPURLResponse"));
    ResponseObject& r = response_of(object);
    r.status = answer.status;
    r.headers = answer.headers;
    r.url = retain(objc::send<id>(objc_getClass("NSURL"), s("URLWithString:"), autorelease(new_string(answer.url))));
    return object;
}

// Unlike new_data and new_response, this hands back an object the caller must not release: it
// comes from a convenience constructor. The callers keep an autorelease pool open around its use.
id new_error(const NetError& e) {
    // The code alone selects the domain: 57 goes out under NSPOSIXErrorDomain, and other codes,
    // such as -1001, under NSURLErrorDomain.
    const bool posix = e.code == kNotConnected;
    const id key = autorelease(new_string("NSLocalizedDescription"));
    const id value = autorelease(new_string(e.description));
    const id info = objc::send<id>(objc_getClass("NSDictionary"), s("dictionaryWithObjects:forKeys:count:"), &value,
                                   &key, NSUInteger{1});
    return objc::send<id>(objc_getClass("NSError"), s("errorWithDomain:code:userInfo:"),
                          autorelease(new_string(posix ? "NSPOSIXErrorDomain" : "NSURLErrorDomain")), e.code, info);
}

// ---- tasks ---------------------------------------------------------------------

// A session made with a delegate, which the system holds until it is
// invalidated and which holds its delegate until it goes; the shared
// session has none.
struct SessionObject : Object {
    id delegate = nullptr;
    // Atomic so that only the first finishTasksAndInvalidate drops the system's hold;
    // new_delegate_task also reads it to refuse further tasks.
    std::atomic<bool> invalidated{false};
    ~SessionObject() { release(delegate); }
};

SessionObject& session_of(id self) { return storage<SessionObject>(self); }

// Serves both styles of task. One from session_data_task carries a copied block and no session;
// one from new_delegate_task carries a session and no handler. data_task_resume picks its path by
// the handler. The request, handler and session are set before the task is handed out, so the
// mutex covers only the response.
struct DataTaskObject : Object {
    HttpRequest request;
    id handler = nullptr;  // a heap copy of the completion block
    id session = nullptr;  // a delegate's session, held while the task lives
    std::atomic<bool> resumed{false};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    id response = nullptr;  // once the answer's head is there
    ~DataTaskObject() {
        // After a completed task this holds null, because complete clears the field once it has
        // released the block; without that the block would be released twice.
        objc::send<void>(handler, s("release"));
        release(response);
        release(session);
    }
};

DataTaskObject& data_task_of(id self) { return storage<DataTaskObject>(self); }

// Calls the task's handler once with the answer, then lets the handler go.
void complete(id task, const NetResult<HttpAnswer>& answer) {
    // The data, response and error belong to this pool and go when the function returns, so a
    // handler that wants to keep one must retain it.
    const objc::AutoreleasePool pool;
    DataTaskObject& t = data_task_of(task);
    id data = nullptr, response = nullptr, error = nullptr;
    // An answer fills data and response and leaves error null; a failure does the reverse. The
    // status is not examined here, so an answer with status 404 is still delivered without an
    // error.
    if (answer) {
        data = autorelease(new_data(answer->body));
        response = autorelease(new_response(*answer));
    } else {
        error = new_error(answer.error());
    }
    if (t.handler != nullptr) call_block(t.handler, data, response, error);
    objc::send<void>(t.handler, s("release"));
    t.handler = nullptr;
}

// Sends a delegate message when the delegate answers to it.
template <typename... Args>
void tell_delegate(id task, std::string_view selector, Args... args) {
    const id session = data_task_of(task).session;
    const id delegate = session_of(session).delegate;
    const SEL sel_ = s(selector);
    if (delegate == nullptr || !class_respondsToSelector(object_getClass(delegate), sel_)) return;
    objc::send<void>(delegate, sel_, session, task, args...);
}

// A delegate's task: the answer's head becomes the task's response, each
// piece of the body a didReceiveData:, and the end didCompleteWithError:.
// A cancel stops the reading at the next piece.
void run_delegate_task(id self) {
    DataTaskObject& t = data_task_of(self);
    const AnswerSink sink{
        [&t](const HttpAnswer& head) {
            const id response = new_response(head);
            // The response is built before the lock is taken, so the mutex is held only for the
            // swap. data_task_response retains under the same mutex, so the release below cannot
            // free an object it is about to hand out.
            const std::lock_guard lock(t.mutex);
            release(t.response);
            t.response = response;
            return !t.cancelled.load();
        },
        [self, &t](std::span<const uint8_t> piece) {
            if (t.cancelled.load()) return false;
            // A pool for this piece alone frees its NSData before the next one is read, so a long
            // download does not pile up in memory.
            const objc::AutoreleasePool pool;
            tell_delegate(self, "URLSession:dataTask:didReceiveData:", autorelease(new_data(piece)));
            // Checked again because the delegate may cancel the task from inside didReceiveData:;
            // false then ends the reading without another piece.
            return !t.cancelled.load();
        }};
    auto answer = fetch(t.request, sink);
    // The connection is closed by now; the last message may let the process end.
    end_thread_tls();
    const objc::AutoreleasePool pool;
    id error = nullptr;
    // A cancel wins over whatever fetch returned: the delegate sees -999 even if the body had just
    // finished or the connection failed. With neither a cancel nor a failure the error stays null,
    // which means success.
    if (t.cancelled.load()) error = new_error(error_of(kCancelled));
    else if (!answer) error = new_error(answer.error());
    tell_delegate(self, "URLSession:task:didCompleteWithError:", error);
}

// The task lives until its handler or delegate has been told: the thread holds it.
void data_task_resume(id self, SEL) {
    DataTaskObject& task = data_task_of(self);
    // The exchange lets one caller through, so repeated or simultaneous resumes still send a
    // single request.
    if (task.resumed.exchange(true)) return;
    // Balanced by one release: at the end of the thread's body, or in the branch below when no
    // thread started. The thread's release may be the last one, so nothing there may touch the
    // task after it.
    retain(self);
    // Decided once, before the thread runs, because complete later sets the handler to null and
    // the test would then give the other answer.
    const bool delegated = task.handler == nullptr;
    const bool started = start_thread([self, delegated] {
        if (delegated) {
            run_delegate_task(self);
        } else {
            const auto answer = fetch(data_task_of(self).request);
            end_thread_tls();
            complete(self, answer);
        }
        release(self);
    });
    // Without a thread the failure is reported as kUnknown on the caller's own thread, before
    // resume returns, so the handler or delegate still hears of an end.
    if (!started) {
        if (delegated) {
            const objc::AutoreleasePool pool;
            tell_delegate(self, "URLSession:task:didCompleteWithError:", new_error(error_of(kUnknown)));
        } else {
            complete(self, std::unexpected(error_of(kUnknown)));
        }
        release(self);
    }
}

// Only raises a flag and returns at once. run_delegate_task reads it at the head, around each
// piece and after fetch, so the delegate's closing message comes later, from the task's thread.
void data_task_cancel(id self, SEL) { data_task_of(self).cancelled.store(true); }

id data_task_response(id self, SEL) {
    DataTaskObject& t = data_task_of(self);
    const std::lock_guard lock(t.mutex);
    // The retain must happen under the lock. It gives the caller a hold of its own, which lasts
    // until the caller's pool drains even if the task goes first.
    return t.response == nullptr ? nullptr : autorelease(retain(t.response));
}

struct SocketTaskObject : Object {
    std::shared_ptr<WsConnection> connection;
};

SocketTaskObject& socket_task_of(id self) { return storage<SocketTaskObject>(self); }

void socket_task_resume(id self, SEL) { socket_task_of(self).connection->start(); }

void socket_task_receive(id self, SEL, id block) {
    // A block may live on the caller's stack, and the message arrives after this method has
    // returned, so a heap copy is needed. The lambda releases the copy after the call, so the
    // connection must not call one handler twice.
    const id handler = objc::send<id>(block, s("copy"));
    socket_task_of(self).connection->receive([handler](NetResult<WsConnection::Message> outcome) {
        const objc::AutoreleasePool pool;
        id message = nullptr, error = nullptr;
        if (outcome) {
            message = alloc(objc_getClass("NSURLSessionWebSocketMessage"));
            // The pool keeps the message alive through the handler call below and frees it
            // afterwards; a handler that stores it must retain it.
            autorelease(message);
            objc::send<void>(message, s("setContents:text:"), autorelease(new_data(outcome->bytes)),
                             static_cast<BOOL>(outcome->text ? YES : NO));
        } else {
            error = new_error(outcome.error());
        }
        call_block(handler, message, error);
        objc::send<void>(handler, s("release"));
    });
}

// The unnamed last argument is the close reason, which is dropped; only the code reaches the
// connection.
void socket_task_cancel(id self, SEL, NSInteger code, id) { socket_task_of(self).connection->cancel(code); }
NSInteger socket_task_close_code(id self, SEL) { return socket_task_of(self).connection->close_code(); }

// ---- messages ------------------------------------------------------------------

struct MessageObject : Object {
    std::vector<uint8_t> bytes;
    bool text = false;
};

MessageObject& message_of(id self) { return storage<MessageObject>(self); }

// Both kinds of message are stored as bytes, and the flag decides which getter answers: string for
// text, data for the rest, with null from the other.
void message_set(id self, SEL, id data, BOOL text) {
    message_of(self).bytes = bytes_of_data(data);
    message_of(self).text = text == YES;
}
// The values follow NSURLSessionWebSocketMessageType, where data is 0 and string is 1.
NSInteger message_type(id self, SEL) { return message_of(self).text ? 1 : 0; }
id message_string(id self, SEL) {
    const auto& m = message_of(self);
    // The length is passed along because the stored bytes have no terminating zero and may contain
    // zeros.
    return m.text ? autorelease(new_string(std::string_view(reinterpret_cast<const char*>(m.bytes.data()), m.bytes.size())))
                  : nullptr;
}
id message_data(id self, SEL) {
    const auto& m = message_of(self);
    return m.text ? nullptr : autorelease(new_data(m.bytes));
}

// ---- the session ---------------------------------------------------------------

id shared_session(Class self, SEL) {
    // A function's static is initialised once even when threads race for it, so callers share one
    // session.
    static const id session = make_immortal(alloc(self));
    return session;
}

// The configuration and the delegate queue are accepted but ignored. Two holds exist on return:
// the one from alloc, given to the caller's pool, and the extra retain, so the session outlives
// that pool until it is invalidated.
id session_with_delegate(Class self, SEL, id, id delegate, id) {
    const id session = alloc(self);
    session_of(session).delegate = retain(delegate);
    retain(session);  // the system's hold, until finishTasksAndInvalidate
    return autorelease(session);
}

void session_finish_and_invalidate(id self, SEL) {
    // Tasks already made hold the session themselves, so dropping this hold lets them finish and
    // still reach the delegate; the delegate is released once the last hold is gone.
    if (!session_of(self).invalidated.exchange(true)) release(self);
}

// Returns a task the caller owns, or null for a null request or an invalidated session. The
// request is copied, so later changes to a mutable request do not reach the task.
id new_delegate_task(id session, const char* cls, id request) {
    if (request == nullptr || session_of(session).invalidated.load()) return nullptr;
    const id task = alloc(objc_getClass(cls));
    data_task_of(task).request = request_of(request).request;
    data_task_of(task).session = retain(session);
    return task;
}

id session_delegate_data_task(id self, SEL, id request) {
    const id task = new_delegate_task(self, "NSURLSessionDataTask", request);
    return task == nullptr ? nullptr : autorelease(task);
}

id session_upload_task(id self, SEL, id request, id file) {
    if (file == nullptr) return nullptr;
    const id task = new_delegate_task(self, "NSURLSessionUploadTask", request);
    if (task == nullptr) return nullptr;
    HttpRequest& r = data_task_of(task).request;
    // A body set on the request is discarded so that the file is the only source. Only the path is
    // stored here; the file is read while the request goes out, so it must still exist then.
    r.body.reset();
    r.body_file = text_of(objc::send<id>(file, s("path")));
    return autorelease(task);
}

id session_configuration(Class self, SEL) { return autorelease(alloc(self)); }

id session_data_task(id, SEL, id request, id block) {
    if (request == nullptr) return nullptr;
    id task = alloc(objc_getClass("NSURLSessionDataTask"));
    data_task_of(task).request = request_of(request).request;
    // The copied block marks this as a handler task, so data_task_resume will take the complete
    // path. The session it was asked of is neither used nor held.
    data_task_of(task).handler = objc::send<id>(block, s("copy"));
    return autorelease(task);
}

id session_socket_task(id, SEL, id url) {
    if (url == nullptr) return nullptr;
    id task = alloc(objc_getClass("NSURLSessionWebSocketTask"));
    // Creates the connection object only; it is started when the task is resumed.
    socket_task_of(task).connection =
        std::make_shared<WsConnection>(text_of(objc::send<id>(url, s("absoluteString"))));
    return autorelease(task);
}

}  // namespace

// Superclasses made here come before the subclasses that name them. Each method's type string
// lists the result, self, the selector and then the arguments: "v@:q@" is a void method taking an
// integer and an object. It has to agree with the function beside it.
void install_url_session() {
    using objc::method;
    define_class<RequestObject>("NSURLRequest", "NSObject",
                                {
                                    method<"@@:">("URL", &request_url),
                                    method<"@@:">("HTTPMethod", &request_method),
                                    method<"@@:@">("valueForHTTPHeaderField:", &request_header),
                                    method<"@@:">("HTTPBody", &request_body),
                                },
                                {method<"@@:@">("requestWithURL:", &request_with_url)});
    // Adds setters but no storage: they reach the inherited RequestObject through request_of, so
    // both request classes can be passed to the task makers.
    define_class(ClassSpec{
        .name = "NSMutableURLRequest",
        .superclass = "NSURLRequest",
        .instance_methods =
            {
                method<"v@:@">("setHTTPMethod:", &request_set_method),
                method<"v@:@@">("setValue:forHTTPHeaderField:", &request_set_header),
                method<"v@:@">("setHTTPBody:", &request_set_body),
            },
    });
    define_class<Object>("NSURLResponse", "NSObject", {});
    define_class<ResponseObject>("NSHTTPURLResponse", "NSURLResponse",
                                 {
                                     method<"q@:">("statusCode", &response_status),
                                     method<"q@:">("expectedContentLength", &response_expected_length),
                                     method<"@@:">("URL", &response_url),
                                     method<"@@:@">("valueForHTTPHeaderField:", &response_header),
                                 });
    define_class<Object>("NSURLSessionTask", "NSObject", {});
    define_class<DataTaskObject>("NSURLSessionDataTask", "NSURLSessionTask",
                                 {
                                     method<"v@:">("resume", &data_task_resume),
                                     method<"v@:">("cancel", &data_task_cancel),
                                     method<"@@:">("response", &data_task_response),
                                 });
    // Inherits resume, cancel, response and the DataTaskObject storage, which is why
    // new_delegate_task can use data_task_of for either class.
    define_class(ClassSpec{.name = "NSURLSessionUploadTask", .superclass = "NSURLSessionDataTask"});
    define_class<SocketTaskObject>("NSURLSessionWebSocketTask", "NSURLSessionTask",
                                   {
                                       method<"v@:">("resume", &socket_task_resume),
                                       method<"v@:@?">("receiveMessageWithCompletionHandler:", &socket_task_receive),
                                       method<"v@:q@">("cancelWithCloseCode:reason:", &socket_task_cancel),
                                       method<"q@:">("closeCode", &socket_task_close_code),
                                   });
    // Messages are made empty and filled through setContents:text:, as socket_task_receive does.
    // Until then the text flag is false, so such a message counts as empty data.
    define_class<MessageObject>("NSURLSessionWebSocketMessage", "NSObject",
                                {
                                    method<"v@:@c">("setContents:text:", &message_set),
                                    method<"q@:">("type", &message_type),
                                    method<"@@:">("string", &message_string),
                                    method<"@@:">("data", &message_data),
                                });
    define_class<Object>("NSURLSessionConfiguration", "NSObject", {},
                         {method<"@@:">("defaultSessionConfiguration", &session_configuration)});
    define_class<SessionObject>(
        "NSURLSession", "NSObject",
        {
            method<"@@:@@?">("dataTaskWithRequest:completionHandler:", &session_data_task),
            method<"@@:@">("dataTaskWithRequest:", &session_delegate_data_task),
            method<"@@:@@">("uploadTaskWithRequest:fromFile:", &session_upload_task),
            method<"v@:">("finishTasksAndInvalidate", &session_finish_and_invalidate),
            method<"@@:@">("webSocketTaskWithURL:", &session_socket_task),
        },
        {
            method<"@@:">("sharedSession", &shared_session),
            method<"@@:@@@">("sessionWithConfiguration:delegate:delegateQueue:", &session_with_delegate),
        });
}

}  // namespace standin::net
