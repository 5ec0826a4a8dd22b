// The script API: `console` and `qrv`, built over the sandbox's host functions. It runs when the
// context is prepared, before any job is known; its completion value is the start function,
// which the sandbox calls with the job's phase, request and response to install the API just
// before the user's script runs. The start function returns the export function, through which
// the sandbox reads the request back after a pre-request script.
(function () {
    "use strict";

    const global = globalThis;
    // Taken now, so that a script replacing these later cannot change what the API does.
    const parseJson = JSON.parse;
    const stringifyJson = JSON.stringify;
    const toText = String;
    const toNumber = Number;
    const isArray = Array.isArray;
    const ownKeys = Object.keys;
    const defineProperty = Object.defineProperty;
    const RegExpType = RegExp;
    const ErrorType = Error;
    const TypeErrorType = TypeError;
    const apply = Reflect.apply;
    const upperCase = String.prototype.toUpperCase;

    const host = {};
    for (const name of ["console", "send", "test", "var_get", "var_set", "var_unset", "var_has", "load_chai"]) {
        host[name] = global["__qrv_" + name];
        delete global["__qrv_" + name];
    }

    // ---------------------------------------------------------------------------------------
    // chai

    // chai as it loaded into this global, whatever a script does to the global `chai` later.
    // Loading it is the dearest part of a context, and pre-request scripts seldom assert: it is
    // loaded on first use, by the sandbox while it prepares a context for test scripts. Its
    // `expect` and `AssertionError` are kept as they were before any script could reach the
    // library: a script may assign its members, and `qrv.expect` and the response assertions
    // stay chai's own.
    let ownChai;

    function loadedChai() {
        if (ownChai === undefined) {
            const library = host.load_chai();
            ownChai = { library, expect: library.expect, AssertionError: library.AssertionError };
        }
        return ownChai;
    }

    madeOnFirstUse(global, "chai", () => loadedChai().library);

    function expect(value, message) {
        return loadedChai().expect(value, message);
    }

    // Makes a property of `object` on first use: it then becomes a plain property with what
    // `make` answers, or with what a script assigns before that.
    function madeOnFirstUse(object, name, make) {
        const settle = (value) => {
            defineProperty(object, name, { value, writable: true, enumerable: true, configurable: true });
            return value;
        };
        defineProperty(object, name, {
            get: () => settle(make()),
            set: settle,
            enumerable: true,
            configurable: true,
        });
    }

    // ---------------------------------------------------------------------------------------
    // Text rules

    // Never throws: a value whose conversion throws reads as "unknown script error".
    function safeText(value) {
        try {
            return toText(value);
        } catch (error) {
            return "unknown script error";
        }
    }

    // How failed tests and callbacks describe what was thrown.
    function errorText(value) {
        if ((typeof value === "object" || typeof value === "function") && value !== null && "message" in value) {
            const name = value.name;
            const nameText = name === undefined || name === null ? "" : safeText(name);
            const message = safeText(value.message);
            return nameText === "" ? message : nameText + ": " + message;
        }
        return safeText(value);
    }

    function consoleText(value) {
        if (typeof value === "string") return value;
        if (value === undefined) return "undefined";
        if (value instanceof ErrorType) return errorText(value);
        try {
            const json = stringifyJson(value);
            if (json !== undefined) return json;
        } catch (error) {
            // cyclic objects and big integers fall back to their string form
        }
        return safeText(value);
    }

    // The text of values written to variables, headers and the bodies of script sends.
    function storedText(value) {
        if (typeof value === "string") return value;
        if (value === undefined || value === null) return "";
        if (typeof value === "object") {
            const json = stringifyJson(value);
            return json === undefined ? "" : json;
        }
        return toText(value);
    }

    function lower(text) {
        return toText(text).toLowerCase();
    }

    // ---------------------------------------------------------------------------------------
    // console

    function writer(level) {
        return function () {
            const parts = [];
            for (let i = 0; i < arguments.length; i++) parts.push(consoleText(arguments[i]));
            host.console(level, parts.join(" "));
        };
    }

    const consoleObject = {
        log: writer("log"),
        info: writer("info"),
        warn: writer("warn"),
        error: writer("error"),
    };

    // ---------------------------------------------------------------------------------------
    // Variables

    function variableScope(scope, writable) {
        const object = {
            get(key) {
                return host.var_get(scope, toText(key));
            },
            has(key) {
                return host.var_has(scope, toText(key));
            },
        };
        if (writable) {
            object.set = function (key, value) {
                const name = toText(key);
                host.var_set(scope, name, storedText(value));
            };
            object.unset = function (key) {
                host.var_unset(scope, toText(key));
            };
        }
        return object;
    }

    // ---------------------------------------------------------------------------------------
    // Header lists

    function firstMatch(list, name) {
        const wanted = lower(name);
        for (const header of list) {
            if (lower(header.key) === wanted) return header;
        }
        return undefined;
    }

    function headerList(list, writable) {
        const object = {
            all() {
                return list.map((header) => ({ key: header.key, value: header.value }));
            },
            get(name) {
                const header = firstMatch(list, name);
                return header === undefined ? undefined : header.value;
            },
            has(name) {
                return firstMatch(list, name) !== undefined;
            },
            toObject() {
                const result = {};
                for (const header of list) {
                    defineProperty(result, header.key, {
                        value: header.value,
                        writable: true,
                        enumerable: true,
                        configurable: true,
                    });
                }
                return result;
            },
        };
        if (writable) {
            object.add = function (header) {
                const key = toText(header.key);
                list.push({ key, value: storedText(header.value) });
            };
            object.upsert = function (header) {
                const key = toText(header.key);
                const value = storedText(header.value);
                const existing = firstMatch(list, key);
                if (existing !== undefined) existing.value = value;
                else list.push({ key, value });
            };
            object.remove = function (name) {
                const wanted = lower(name);
                for (let i = list.length - 1; i >= 0; i--) {
                    if (lower(list[i].key) === wanted) list.splice(i, 1);
                }
            };
        }
        return object;
    }

    // ---------------------------------------------------------------------------------------
    // Responses and their assertions

    // A path such as items[0].id as its steps; null when a "[" is never closed.
    function pathSteps(pathText) {
        const steps = [];
        let name = "";
        for (let i = 0; i < pathText.length; i++) {
            const c = pathText[i];
            if (c === ".") {
                if (name !== "") steps.push(name);
                name = "";
            } else if (c === "[") {
                if (name !== "") steps.push(name);
                name = "";
                const close = pathText.indexOf("]", i + 1);
                if (close < 0) return null;
                steps.push(toNumber(pathText.slice(i + 1, close)));
                i = close;
            } else {
                name += c;
            }
        }
        if (name !== "") steps.push(name);
        return steps;
    }

    function follow(root, steps) {
        let current = root;
        for (const step of steps) {
            if (current === null || current === undefined) return { present: false };
            current = current[step];
        }
        return current === undefined ? { present: false } : { present: true, value: current };
    }

    function deepEqual(actual, expected) {
        try {
            expect(actual).to.deep.equal(expected);
            return true;
        } catch (error) {
            return false;
        }
    }

    function assertionChain(raw) {
        let negated = false;
        const chain = {};
        const code = raw.code;
        const family = Math.floor(code / 100);

        function check(verb, description, passed, actual) {
            const expected = !negated;
            negated = false;
            if (passed !== expected) {
                throw new (loadedChai().AssertionError)(
                    "expected response " + (expected ? "to " : "to not ") + verb + " " + description + " but got " + actual
                );
            }
        }

        function property(name, assertion) {
            defineProperty(chain, name, {
                get() {
                    assertion();
                    return chain;
                },
                enumerable: true,
            });
        }

        defineProperty(chain, "not", {
            get() {
                negated = !negated;
                return chain;
            },
            enumerable: true,
        });
        for (const word of ["be", "have"]) {
            defineProperty(chain, word, {
                get() {
                    return chain;
                },
                enumerable: true,
            });
        }

        property("ok", () => check("be", "ok (200)", code === 200, code));
        property("success", () => check("be", "a successful response (2xx)", family === 2, code));
        property("redirection", () => check("be", "a redirection response (3xx)", family === 3, code));
        property("clientError", () => check("be", "a client error response (4xx)", family === 4, code));
        property("serverError", () => check("be", "a server error response (5xx)", family === 5, code));
        property("error", () => check("be", "an error response (4xx or 5xx)", family === 4 || family === 5, code));
        property("json", () => {
            const header = firstMatch(raw.headers, "content-type");
            const value = header === undefined ? "" : header.value;
            const passed = value !== "" && value.toLowerCase().includes("json");
            const actual = value !== "" ? "'" + value + "'" : "no content-type header";
            check("be", 'a JSON response (content-type contains "json")', passed, actual);
        });

        chain.status = function (expected) {
            if (typeof expected === "number") {
                check("have", "status code " + expected, code === expected, code);
            } else {
                const text = toText(expected);
                check("have", "status reason '" + text + "'", raw.status === text, "'" + raw.status + "'");
            }
        };

        chain.header = function (name) {
            const match = firstMatch(raw.headers, name);
            const actual = match === undefined ? "no such header" : "'" + match.value + "'";
            if (arguments.length < 2) {
                check("have", "header '" + name + "'", match !== undefined, actual);
            } else {
                const value = arguments[1];
                const description = "header '" + name + "' with value '" + value + "'";
                check("have", description, match !== undefined && match.value === value, actual);
            }
        };

        chain.body = function (expected) {
            const text = raw.body;
            if (expected === undefined) {
                check("have", "a non-empty body", text !== "", text === "" ? "an empty body" : "a non-empty body");
            } else if (expected instanceof RegExpType) {
                check("have", "a body matching " + toText(expected), expected.test(text), "'" + text + "'");
            } else {
                check("have", "body '" + expected + "'", text === expected, "'" + text + "'");
            }
        };

        chain.jsonBody = function (first) {
            let parsed;
            let parseError = null;
            try {
                parsed = parseJson(raw.body);
            } catch (error) {
                parseError = error;
            }
            const unparsable = () => "a body that could not be parsed: " + parseError.message;
            if (arguments.length === 0 || first === undefined) {
                check("have", "a JSON body", parseError === null, parseError === null ? "a valid JSON body" : unparsable());
                return;
            }
            if (parseError !== null) {
                check("have", "a JSON body", false, unparsable());
                return;
            }
            if (typeof first !== "string") {
                check("have", "a JSON body equal to " + stringifyJson(first), deepEqual(parsed, first), stringifyJson(parsed));
                return;
            }
            const steps = pathSteps(first);
            if (steps === null) {
                negated = false;
                throw new (loadedChai().AssertionError)("invalid JSON path '" + first + "'");
            }
            const found = follow(parsed, steps);
            if (arguments.length < 2) {
                check("have", "JSON body path '" + first + "'", found.present, found.present ? "present" : "missing");
                return;
            }
            const expected = arguments[1];
            const description = "JSON body path '" + first + "' equal to " + stringifyJson(expected);
            const passed = found.present && deepEqual(found.value, expected);
            check("have", description, passed, found.present ? stringifyJson(found.value) : "missing");
        };

        chain.responseTime = {
            below(limit) {
                const time = raw.responseTime;
                check("have", "a response time below " + limit + " ms", time < limit, time + " ms");
            },
            above(limit) {
                const time = raw.responseTime;
                check("have", "a response time above " + limit + " ms", time > limit, time + " ms");
            },
        };

        return chain;
    }

    function makeResponse(raw) {
        const response = {
            code: raw.code,
            status: raw.status,
            responseTime: raw.responseTime,
            size: raw.size,
            headers: headerList(raw.headers, false),
            text() {
                return raw.body;
            },
            json() {
                return parseJson(raw.body);
            },
            to: undefined,
        };
        // Most scripts never assert through it.
        madeOnFirstUse(response, "to", () => assertionChain(raw));
        return response;
    }

    // ---------------------------------------------------------------------------------------
    // Tests

    function test(name, body) {
        const label = toText(name);
        let result;
        try {
            result = body();
        } catch (error) {
            host.test(label, false, errorText(error));
            return undefined;
        }
        if (typeof result === "object" && result !== null && typeof result.then === "function") {
            return result.then(
                () => {
                    host.test(label, true, null);
                },
                (reason) => {
                    host.test(label, false, errorText(reason));
                }
            );
        }
        host.test(label, true, null);
        return undefined;
    }

    // ---------------------------------------------------------------------------------------
    // Script sends

    // The request goes to the application as JSON text written here piece by piece from texts,
    // the results of the documented conversions of the script's values: nothing the script
    // supplied (an array's own `map`, a `toJSON` on a prototype, a replaced built-in) is called
    // to give the message its shape. The application checks what it reads all the same.

    // `text` is always a string, for which no `toJSON` is looked up.
    function quoted(text) {
        return stringifyJson(text);
    }

    function pairJson(key, value) {
        return '{"key":' + quoted(key) + ',"value":' + quoted(value) + "}";
    }

    function pairsJson(source) {
        let json = "";
        if (isArray(source)) {
            const length = toNumber(source.length);
            for (let i = 0; i < length; i++) {
                if (i > 0) json += ",";
                // A hole is no pair; the application refuses the request.
                if (!(i in source)) {
                    json += "null";
                    continue;
                }
                const entry = source[i];
                const key = toText(entry.key);
                json += pairJson(key, storedText(entry.value));
            }
        } else if (typeof source === "object" && source !== null) {
            const keys = ownKeys(source);
            for (let i = 0; i < keys.length; i++) {
                if (i > 0) json += ",";
                json += pairJson(keys[i], storedText(source[keys[i]]));
            }
        }
        return "[" + json + "]";
    }

    function fieldsJson(list, mode) {
        if (list === undefined) return "[]";
        if (!isArray(list)) throw new TypeErrorType("qrv.sendRequest: body." + mode + " must be an array");
        return pairsJson(list);
    }

    // Form-data fields are written as text fields: a script's own request never carries a file.
    function requestJson(input) {
        if (typeof input === "string") {
            return '{"method":"GET","url":' + quoted(input) + ',"headers":[],"body":{"mode":"none"}}';
        }
        const method = input.method ? apply(upperCase, toText(input.method), []) : "GET";
        const url = toText(input.url);
        const headers = pairsJson(input.header !== undefined ? input.header : input.headers);
        const source = input.body;
        let body = '{"mode":"none"}';
        if (source !== undefined && source !== null) {
            if (source.mode === "raw") body = '{"mode":"raw","raw":' + quoted(storedText(source.raw)) + "}";
            else if (source.mode === "urlencoded") body = '{"mode":"urlencoded","fields":' + fieldsJson(source.urlencoded, "urlencoded") + "}";
            else if (source.mode === "formdata") body = '{"mode":"formdata","fields":' + fieldsJson(source.formdata, "formdata") + "}";
        }
        return '{"method":' + quoted(method) + ',"url":' + quoted(url) + ',"headers":' + headers + ',"body":' + body + "}";
    }

    function sendRequest(input, callback) {
        const pending = host.send(requestJson(input));
        const result = pending.then((text) => makeResponse(parseJson(text)));
        if (typeof callback === "function") {
            const report = (error) => {
                host.console("error", "qrv.sendRequest callback failed: " + errorText(error));
            };
            result.then(
                (response) => {
                    try {
                        callback(null, response);
                    } catch (error) {
                        report(error);
                    }
                },
                (error) => {
                    try {
                        callback(error, null);
                    } catch (thrown) {
                        report(thrown);
                    }
                }
            );
        }
        return result;
    }

    // ---------------------------------------------------------------------------------------
    // The API

    // `responseText` is undefined before the request is sent.
    return function start(phase, requestText, responseText) {
        const requestState = parseJson(requestText);
        const request = {
            method: requestState.method,
            url: requestState.url,
            headers: headerList(requestState.headers, phase === "prerequest"),
            body: requestState.body,
        };

        const response = responseText === undefined ? undefined : makeResponse(parseJson(responseText));

        const projectVariables = variableScope("project", true);

        global.console = consoleObject;
        const api = {
            environment: variableScope("environment", true),
            projectVariables,
            collectionVariables: projectVariables,
            globals: variableScope("globals", true),
            variables: variableScope("variables", true),
            iterationData: variableScope("iterationData", false),
            request,
            response,
            test,
            expect: undefined,
            sendRequest,
        };
        madeOnFirstUse(api, "expect", () => loadedChai().expect);
        global.qrv = api;

        return function exportRequest() {
            const out = {
                method: toText(request.method),
                url: toText(request.url),
                headers: requestState.headers,
            };
            if (request.body !== undefined) out.body = request.body;
            return stringifyJson(out);
        };
    };
})();
